#pragma once
// The rules that turn the engine's download output, one line at a time, into progress figures,
// phase words and the path of the file being written.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::engine {

struct Progress {
  double percent;
  double downloaded;
  double total;
  double speed;
  double eta;
};

// One field of a progress line: a decimal number, or -1 when it is empty, "NA" or not a number
// as a whole.
double progress_field(std::string_view field);

// The figures of a line that starts with "PROG|", or nothing when it has fewer than five fields.
std::optional<Progress> parse_progress(std::string_view line);

// The phase words the page shows, as sent in dl:status.
enum class Phase { merging, extracting, processing, already };
std::string_view phase_word(Phase phase);

// Which of a playlist's items the engine is at: item of count, from 1.
struct PlaylistItem {
  int item;
  int count;
};

// "[download] Downloading item N of M" (older engines say "video"): the item, or nothing for any
// other line.
std::optional<PlaylistItem> parse_playlist_item(std::string_view line);

// What one line asks the job to send, in order: a progress event, then up to two status events.
// A playlist's next item is a progress event at nothing of a size still unknown.
struct LineEvents {
  std::optional<Progress> progress;
  Phase status[2]{};
  int status_count = 0;
};

// The reader's state across lines: the file the engine is writing as far as its output tells.
class LineRules {
 public:
  LineEvents handle(std::string_view line);
  [[nodiscard]] const std::string& current_file() const { return current_file_; }
  // The playlist item the engine is at, once it has said so; every progress event carries it.
  [[nodiscard]] const std::optional<PlaylistItem>& item() const { return item_; }

 private:
  std::string current_file_;
  std::optional<PlaylistItem> item_;
};

}  // namespace tolvane::engine
