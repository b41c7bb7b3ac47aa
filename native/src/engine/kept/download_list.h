#pragma once
// The kept list of downloads: every card the window shows, with its options, title, picture,
// state, last progress, file and error, written to downloads.json in the data folder so that a
// reload, a restart or a crash loses none of them. It also holds the queue: downloads over the
// simultaneous limit wait here, in order, until others end.
//
// On disk it is two files: downloads.json, the whole list, and downloads.journal beside it, one
// JSON line per change since the list was last written whole ({"put": record} or {"drop": id}),
// flushed to the disk as it is added. A change costs a line, not the whole list; the journal is
// folded into the list at the start, at the quit, and whenever it has grown as large as the list.
// Every change reaches the journal within a fraction of a second. A change of state (start, end,
// interruption, forgetting, a title) is flushed to the disk at once; a running download's progress
// at most every ten seconds: a killed process loses none of it (the system holds what was
// written), a power cut at most the last seconds of progress, never a card.
//
// At most `most_records` cards are read; older ones are moved, at the start, to
// downloads-older.jsonl (a record a line, oldest first), and so are the oldest ended ones that a
// new card pushes out.
//
// States: "queued", "running", then one of "completed", "failed", "cancelled", "paused"; a download
// that was queued or running when the last run ended without finishing it is "interrupted". A
// paused one, like an interrupted one, waits for Resume, which continues from its partial file. The
// record's keys this version does not know, and the file's, are kept as they were; so are records
// it cannot use (never shown), and a newer program's version number.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "engine/job_events.h"
#include "engine/options.h"
#include "engine/registry.h"
#include "shell/app.h"

namespace tolvane::engine {

// The answer to a start of what is already running or waiting: the same card again, or another
// of the same address with the same options (two engines would write one file).
inline constexpr const char* already_downloading = "This link is already downloading.";

// What the card shows besides the options, and which video it is as the engine names it (its
// extractor and id), when the page read the link's information.
struct CardFace {
  std::string title;
  std::string thumbnail;
  std::string extractor{};
  std::string video_id{};
};

// The list is the sink of the jobs it starts: each event updates the card's record, then goes to
// the page, and an end lets the queue go on. A list that starts downloads is owned by a shared_ptr,
// which each of its jobs shares until its end.
class DownloadList final : public JobSink, public std::enable_shared_from_this<DownloadList> {
 public:
  // Reads the file. A damaged one is set aside under a new name and the list starts empty, with
  // a notice for the user. With writable false the list is only read (a terminal's look at it);
  // with no file (no data folder) it lives in memory.
  DownloadList(std::filesystem::path file, bool writable);
  // Writes what is pending and stops the writer.
  ~DownloadList() override;
  DownloadList(const DownloadList&) = delete;
  DownloadList& operator=(const DownloadList&) = delete;

  // {"downloads": [record…], "limit": n, "notice": text or null}. The notice is given once.
  Json list();

  // Starts the download now, or queues it when the limit is reached; queued downloads start in
  // the order they were submitted. An id that is queued or running is refused, and so is an
  // address with the options of one queued or running (already_downloading). A card started again
  // keeps its last progress. The error text when it could not be started (no event is sent then).
  std::expected<void, std::string> submit(shell::App& app, DownloadOptions options,
                                          Json options_json, CardFace face);
  // The card's title and picture as they became known after the start (the page asks for them
  // while the download runs). Empty fields leave what is kept; an unknown id does nothing.
  void describe(std::string_view id, CardFace face);
  // A copy of the record of id, if the list holds it.
  std::optional<Json> record(std::string_view id) const;
  // The completed records of one video (the engine's extractor and id), newest first. A playlist
  // download is not the video of its link, and is left out.
  std::vector<Json> completed_video(std::string_view extractor, std::string_view video_id) const;
  // Takes a queued download out and ends it as cancelled; false when it is not queued.
  bool cancel_queued(shell::App& app, std::string_view id);
  // Takes a queued download out and ends it as paused; false when it is not queued (a running one
  // is paused through the registry, DownloadState::pause).
  bool pause_queued(shell::App& app, std::string_view id);
  // Removes one ended record (id given), or every finished one (id empty): completed, failed or
  // cancelled, never an interrupted or paused one. Refuses a queued or running one.
  std::expected<void, std::string> forget(std::string_view id);
  // 0 is no limit. Starts what the new limit lets through.
  void set_limit(shell::App& app, int limit);

  // A job's events. The record follows each (not once quitting: the downloads being stopped stay
  // interrupted), then the page hears it; an end then starts what waits.
  void progress(shell::App& app, const JobProgress& progress) override;
  void phase(shell::App& app, const JobPhase& phase) override;
  void end(shell::App& app, const JobEnd& end) override;

  // The number of downloads running or waiting.
  int active() const;
  struct Activity {
    int running = 0, waiting = 0;
  };
  // The downloads running and those waiting for their turn, counted apart.
  Activity activity() const;
  // Quitting with downloads running: each is stopped as cancel does, and kept as interrupted, so
  // it can be resumed at the next start; the file is written before this returns.
  void stop_all(DownloadState& state);

  // Adds what changed to the journal now (the writer does it on its own a few times a second).
  void write_changes() { write_pending(false); }
  // Writes the whole list now, if anything changed since it was last written whole, and empties
  // the journal (the writer adds to the journal on its own a few times a second).
  void flush();

  static constexpr int max_limit = 8;
  static constexpr std::size_t most_records = 2000;
  // Progress alone is flushed to the disk at most this often.
  static constexpr std::chrono::seconds sync_pause{10};

 private:
  struct Entry {
    Json record;                  // the record as kept, unknown keys included
    DownloadOptions options;      // decoded from record["options"]
    bool cancel_pending = false;  // a cancel came while it was being started
    std::uint64_t submitted = 0;  // the queue's order
    bool pause_pending = false;   // a pause came while it was being started
  };
  // A change waiting for the writer: the record of `id` as it is then, or its removal.
  struct Change {
    std::string id;
    bool dropped = false;
  };

  void load();
  Entry* find_locked(std::string_view id);
  int running_locked() const;
  // progress: only the progress changed, which need not reach the disk at once.
  void changed_locked(Entry& entry, bool progress = false);
  void dropped_locked(const std::string& id);
  Json document_locked(std::uint64_t generation) const;
  void write_loop();
  // Adds what changed to the journal, or writes the list whole when `whole` or the journal has
  // grown past its bound.
  void write_pending(bool whole);
  bool write_whole(const std::string& text);
  void tell_unsaved(const std::string& error);
  // Moves the records past most_records (the oldest) to the file of older ones.
  void move_older_aside();
  // Starts queued downloads while the limit allows; called without the lock held.
  void start_waiting(shell::App& app);
  // Starts one download; on failure the record is failed.
  std::expected<void, std::string> launch(shell::App& app, const std::string& id);
  // The entry of id, unless the list is quitting (its records then stay as stop_all left them).
  Entry* kept_locked(std::string_view id);
  void end_record_locked(Entry& entry, std::string state, std::string file, std::string error);
  // Ends a queued download as cancelled or paused; false when it is not queued.
  bool end_queued(shell::App& app, std::string_view id, JobOutcome outcome);

  const std::filesystem::path file_;
  const bool writable_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;   // oldest first
  Json extra_ = Json::object();  // the file's keys this version does not know
  std::vector<Json> unusable_;   // the file's records this version cannot use, as they were
  Json version_ = 1;             // the file's version, when it is newer than this program's
  std::uint64_t submissions_ = 0;
  int limit_ = 0;
  bool quitting_ = false;
  Json notice_;  // null, or what the page is told once

  std::vector<Json> older_;  // read past most_records, to be moved aside at the start
  const std::filesystem::path journal_;
  const std::filesystem::path older_file_;

  std::mutex write_mutex_;  // one write at a time, from the writer or flush()
  // Under mutex_: what changed since the last write, and whether the list must be written whole
  // (read with changes, or a write failed and the journal may be cut short).
  std::vector<Change> pending_;
  bool whole_ = false;
  bool sync_ = false;   // a pending change must reach the disk at once
  bool dirty_ = false;  // something is pending: the writer's wake-up
  // Under write_mutex_: the sizes of the list and the journal as written.
  std::uintmax_t list_bytes_ = 0;
  std::uintmax_t journal_bytes_ = 0;
  std::chrono::steady_clock::time_point synced_{};
  // Which writing of the list the journal adds to: a journal left from before the last whole
  // write (the run stopped between the two) is not read again.
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread writer_;
};

// The list's file in the user's data folder, when there is one.
std::optional<std::filesystem::path> downloads_file();

}  // namespace tolvane::engine
