#pragma once
// What a download job reports while it runs, as typed values: its progress, its phase, and its one
// end. The job hands them to a sink; the JSON the page receives (dl:progress, dl:status, dl:done)
// is written here and nowhere else.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "engine/lines.h"
#include "shell/app.h"

namespace tolvane::engine {

// The error text of a dl:done for a download that was cancelled.
inline constexpr std::string_view cancelled_mark = "__cancelled__";
// The error text of a dl:done for a download that was paused: ended like a cancel, its partial
// file left for a resume.
inline constexpr std::string_view paused_mark = "__paused__";

// The figures of one progress line, with the playlist item the engine is at once it has named one.
struct JobProgress {
  std::string_view id;
  Progress figures;
  std::optional<PlaylistItem> item;
};

// A step after the download itself (merging, extracting...), or a file already there.
struct JobPhase {
  std::string_view id;
  Phase phase;
};

// How a job ended. A cancel and a pause are told apart by the registry, never by a text.
enum class JobOutcome { completed, failed, cancelled, paused };

struct JobEnd {
  std::string_view id{};
  JobOutcome outcome = JobOutcome::failed;
  std::string file{};                   // the file the output named last, or empty
  std::optional<std::uint64_t> size{};  // a completed file's bytes, when they could be read
  std::string error{};                  // a failure's reason
};

// The text a dl:done carries as its error: the reason of a failure, the mark of a cancel or a
// pause, empty for a completed download.
std::string end_error(const JobEnd& end);

// {percent, downloaded, total, speed, eta} and, when the engine named it, {item, items}.
Json progress_figures(const JobProgress& progress);

// Each sends its event to the page; a failure to deliver is ignored.
void send_progress(shell::App& app, const JobProgress& progress);
void send_phase(shell::App& app, const JobPhase& phase);
void send_end(shell::App& app, const JobEnd& end);

// Receives one job's events, in the order the job meets them: any number of progress and phase
// events, then exactly one end. Called from the job's reader thread.
class JobSink {
 public:
  virtual ~JobSink() = default;
  virtual void progress(shell::App& app, const JobProgress& progress) = 0;
  virtual void phase(shell::App& app, const JobPhase& phase) = 0;
  virtual void end(shell::App& app, const JobEnd& end) = 0;
};

// A sink that only sends: for a download that nothing keeps (the companion, benchmarks, tests).
std::shared_ptr<JobSink> sending_only();

}  // namespace tolvane::engine
