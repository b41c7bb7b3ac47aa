#include "engine/kept/download_list.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <ranges>
#include <tuple>
#include <utility>

#include "engine/job.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace tolvane::engine {

namespace fs = std::filesystem;

namespace {

// Writes come at most this often; a burst of changes goes out as one.
constexpr auto write_pause = std::chrono::milliseconds(300);
// The journal is folded into the list once it is as large as the list, or this, whichever is more.
constexpr std::uintmax_t least_journal_bound = 64 * 1024;
// Larger files are not read: a list at its cap is a few megabytes.
constexpr std::size_t max_file_bytes = 256u << 20;

// The version of the file this program writes. A newer program's file is read as far as this one
// understands it and written back with its own version, so that the newer one still knows it.
constexpr int list_version = 1;

bool is_active(std::string_view state) { return state == "queued" || state == "running"; }

// What Clear finished takes: an interrupted or paused download is not finished, it waits for
// Resume.
bool is_finished(std::string_view state) {
  return state == "completed" || state == "failed" || state == "cancelled";
}

// Two downloads of one address with the same options write the same file: they never run at once.
bool same_output(const DownloadOptions& a, const DownloadOptions& b) {
  auto fields = [](const DownloadOptions& o) {
    return std::tie(o.url, o.output_dir, o.mode, o.quality, o.format, o.subtitles,
                    o.embed_thumbnail, o.playlist, o.section_start, o.section_end,
                    o.cookies_from_browser);
  };
  return fields(a) == fields(b);
}

std::string state_of(const Json& record) {
  auto it = record.find("state");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A name beside the file that nothing uses yet, for a damaged list kept aside.
fs::path aside_name(const fs::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  fs::path name = file;
  name += std::string(".damaged-") + stamp;
  std::error_code ec;
  for (int n = 2; fs::exists(name, ec); ++n) {
    name = file;
    name += std::string(".damaged-") + stamp + "-" + std::to_string(n);
  }
  return name;
}

// The record's state after a job's end.
std::string_view ended_state(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::completed:
      return "completed";
    case JobOutcome::cancelled:
      return "cancelled";
    case JobOutcome::paused:
      return "paused";
    case JobOutcome::failed:
      break;
  }
  return "failed";
}

fs::path beside(const fs::path& file, const char* name) {
  return file.empty() ? fs::path() : file.parent_path() / name;
}

bool usable_id(const Json& record) {
  auto id = record.is_object() ? record.find("id") : record.end();
  return id != record.end() && id->is_string();
}

// Which video the card is, once the page knows: an empty field leaves what is kept.
void keep_identity(Json& record, CardFace& face) {
  if (!face.extractor.empty()) record["extractor"] = std::move(face.extractor);
  if (!face.video_id.empty()) record["video_id"] = std::move(face.video_id);
}

bool playlist_record(const Json& record) {
  auto options = record.find("options");
  return options != record.end() && options->is_object() &&
         options->value("playlist", Json()) == true;
}

}  // namespace

std::optional<fs::path> downloads_file() {
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "downloads.json";
}

DownloadList::DownloadList(fs::path file, bool writable)
    : file_(std::move(file)),
      writable_(writable),
      journal_(beside(file_, "downloads.journal")),
      older_file_(beside(file_, "downloads-older.jsonl")) {
  load();
  if (writable_) writer_ = std::thread([this] { write_loop(); });
}

DownloadList::~DownloadList() {
  try {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (writable_) flush();
  } catch (...) {
    // Nobody is left to tell: the journal holds every change already written.
  }
}

void DownloadList::load() {
  if (file_.empty()) return;
  if (writable_) platform::remove_stale_temporaries(file_);
  auto read = platform::read_file(file_, max_file_bytes);
  std::string text;
  if (read) text = std::move(*read);
  // An empty file holds nothing to keep (a disk that lost the last write before any list).
  const bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
  std::expected<Json, std::string> parsed = Json::object();
  if (!read && read.error().kind != platform::ReadFailure::missing)
    parsed = std::unexpected(read.error().message);
  else if (!blank)
    parsed = parse_json_strict(text);
  const bool sound = parsed && parsed->is_object() &&
                     (!parsed->contains("downloads") || (*parsed)["downloads"].is_array());
  std::error_code ec;
  if (!sound) {
    Json notice = Json::object();
    notice["kind"] = "damaged";
    if (writable_) {
      const fs::path aside = aside_name(file_);
      fs::rename(file_, aside, ec);
      notice["file"] = platform::path_to_utf8(ec ? file_ : aside);
      // What was written after it belongs to it, and goes with it.
      fs::path journal_aside = aside;
      journal_aside += ".journal";
      if (!ec) fs::rename(journal_, journal_aside, ec);
    } else {
      notice["file"] = platform::path_to_utf8(file_);
    }
    notice_ = std::move(notice);
    return;
  }
  list_bytes_ = text.size();
  Json downloads = Json::array();
  for (auto& [key, value] : parsed->items()) {
    if (key == "downloads") {
      downloads = std::move(value);
    } else if (key == "version") {
      if (value.is_number_integer() && value.get<std::int64_t>() > list_version)
        version_ = std::move(value);
    } else if (key == "generation") {
      if (value.is_number_unsigned()) generation_ = value.get<std::uint64_t>();
    } else {
      extra_[key] = std::move(value);
    }
  }
  for (Json& record : downloads) {
    // A record the window cannot use (not an object, no text id, an id given before) is never
    // shown, and written back as it was.
    if (!usable_id(record) || find_locked(record["id"].get_ref<const std::string&>())) {
      unusable_.push_back(std::move(record));
      continue;
    }
    entries_.push_back({std::move(record), {}, false, 0});
  }

  // The changes since the list was last written whole, when they were written after it. A last
  // line cut short (killed mid-write) is left out.
  if (auto journal = platform::read_file(journal_, max_file_bytes)) {
    std::string_view lines = *journal;
    bool first = true, applies = false;  // the first line names the list it adds to
    while (!lines.empty()) {
      const std::size_t end = lines.find('\n');
      const std::string_view line = lines.substr(0, end);
      lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
      auto change = parse_json_strict(line);
      if (std::exchange(first, false)) {
        applies = change && change->is_object() && change->contains("generation") &&
                  (*change)["generation"].is_number_unsigned() &&
                  (*change)["generation"].get<std::uint64_t>() == generation_;
        if (!applies) break;
        continue;
      }
      if (!change || !change->is_object()) continue;
      whole_ = true;
      if (auto put = change->find("put"); put != change->end() && usable_id(*put)) {
        Entry* entry = find_locked((*put)["id"].get_ref<const std::string&>());
        if (entry)
          entry->record = std::move(*put);
        else
          entries_.push_back({std::move(*put), {}, false, 0});
      } else if (auto drop = change->find("drop"); drop != change->end() && drop->is_string()) {
        std::erase_if(entries_, [&](const Entry& e) { return e.record["id"] == *drop; });
      }
    }
    journal_bytes_ = journal->size();
    // Written whole at once, so that the journal starts again from the list.
    if (journal_bytes_ > 0) whole_ = true;
  }

  for (Entry& entry : entries_) {
    if (is_active(state_of(entry.record))) {
      // Queued or running when the last run ended without finishing it.
      entry.record["state"] = "interrupted";
      whole_ = true;
    }
  }
  // The newest are shown; the older ones go to a file of their own (with writable false they are
  // only left out).
  if (entries_.size() > most_records) {
    const auto past =
        entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - most_records);
    if (writable_)
      for (auto it = entries_.begin(); it != past; ++it) older_.push_back(std::move(it->record));
    entries_.erase(entries_.begin(), past);
    whole_ = true;
  }
  dirty_ = whole_ && writable_;
}

Json DownloadList::list() {
  std::lock_guard lock(mutex_);
  Json answer = Json::object();
  Json records = Json::array();
  for (const Entry& e : entries_) records.push_back(e.record);
  answer["downloads"] = std::move(records);
  answer["limit"] = limit_;
  answer["notice"] = std::exchange(notice_, nullptr);  // told once
  return answer;
}

DownloadList::Entry* DownloadList::find_locked(std::string_view id) {
  for (Entry& e : entries_)
    if (e.record["id"] == id) return &e;
  return nullptr;
}

int DownloadList::running_locked() const {
  return static_cast<int>(std::ranges::count_if(
      entries_, [](const Entry& e) { return state_of(e.record) == "running"; }));
}

int DownloadList::active() const {
  const auto [running, waiting] = activity();
  return running + waiting;
}

DownloadList::Activity DownloadList::activity() const {
  std::lock_guard lock(mutex_);
  Activity counts;
  for (const Entry& e : entries_) {
    const std::string state = state_of(e.record);
    if (state == "running") ++counts.running;
    if (state == "queued") ++counts.waiting;
  }
  return counts;
}

void DownloadList::changed_locked(Entry& entry, bool progress) {
  if (!writable_) return;
  if (!progress) sync_ = true;
  const std::string& id = entry.record["id"].get_ref<const std::string&>();
  if (std::ranges::none_of(pending_, [&](const Change& c) { return c.id == id && !c.dropped; }))
    pending_.push_back({id, false});
  dirty_ = true;
  wake_.notify_all();
}

void DownloadList::dropped_locked(const std::string& id) {
  if (!writable_) return;
  // Whatever was pending for it is gone with it; were it added again, it comes after the removal.
  std::erase_if(pending_, [&](const Change& c) { return c.id == id; });
  pending_.push_back({id, true});
  sync_ = true;
  dirty_ = true;
  wake_.notify_all();
}

Json DownloadList::document_locked(std::uint64_t generation) const {
  Json doc = Json::object();
  doc["version"] = version_;
  doc["generation"] = generation;
  Json records = Json::array();
  // Older records not yet moved aside stay in the list until they are.
  for (const Json& record : older_) records.push_back(record);
  for (const Entry& e : entries_) records.push_back(e.record);
  for (const Json& record : unusable_) records.push_back(record);
  doc["downloads"] = std::move(records);
  for (const auto& [key, value] : extra_.items()) doc[key] = value;
  return doc;
}

void DownloadList::end_record_locked(Entry& entry, std::string state, std::string file,
                                     std::string error) {
  entry.record["state"] = std::move(state);
  entry.record["file"] = std::move(file);
  entry.record["error"] = std::move(error);
  changed_locked(entry);
}

std::expected<void, std::string> DownloadList::submit(shell::App& app, DownloadOptions options,
                                                      Json options_json, CardFace face) {
  const std::string id = options.id;
  bool now = false;
  {
    std::lock_guard lock(mutex_);
    Entry* entry = find_locked(id);
    if (entry && is_active(state_of(entry->record))) return std::unexpected(already_downloading);
    for (const Entry& other : entries_)
      if (is_active(state_of(other.record)) && same_output(other.options, options))
        return std::unexpected(already_downloading);
    if (!entry) {
      if (entries_.size() >= most_records) {
        auto oldest = std::ranges::find_if(
            entries_, [](const Entry& e) { return !is_active(state_of(e.record)); });
        if (oldest != entries_.end()) {
          // Moved to the file of older ones, not lost.
          const std::string gone = oldest->record["id"].get<std::string>();
          if (writable_ && !file_.empty()) older_.push_back(std::move(oldest->record));
          entries_.erase(oldest);
          dropped_locked(gone);
        }
      }
      Json record = Json::object();
      record["id"] = id;
      record["added"] = static_cast<long long>(std::time(nullptr));
      entries_.push_back({std::move(record), {}, false, 0});
      entry = &entries_.back();
    }
    // Resume and Retry start the same card again: its face stays unless a new one is given.
    Json& record = entry->record;
    record["options"] = std::move(options_json);
    if (!face.title.empty() || !record.contains("title")) record["title"] = std::move(face.title);
    if (!face.thumbnail.empty() || !record.contains("thumbnail"))
      record["thumbnail"] = std::move(face.thumbnail);
    keep_identity(record, face);
    // Resumed, the card keeps its last progress until the engine reports anew.
    if (!record.contains("progress")) record["progress"] = nullptr;
    record["phase"] = nullptr;
    record["file"] = "";
    record["error"] = "";
    entry->options = std::move(options);
    entry->cancel_pending = false;
    entry->pause_pending = false;
    entry->submitted = ++submissions_;
    // Those waiting go first: a new download never overtakes the queue.
    const bool waiting = std::ranges::any_of(
        entries_, [](const Entry& e) { return state_of(e.record) == "queued"; });
    now = !waiting && (limit_ == 0 || running_locked() < limit_);
    record["state"] = now ? "running" : "queued";
    changed_locked(*entry);
  }
  if (now) return launch(app, id);
  return {};
}

std::expected<void, std::string> DownloadList::launch(shell::App& app, const std::string& id) {
  DownloadOptions options;
  {
    std::lock_guard lock(mutex_);
    Entry* entry = find_locked(id);
    if (!entry) return std::unexpected("The download is no longer in the list.");
    options = entry->options;
  }
  // The jobs keep the list they report to.
  auto self = weak_from_this().lock();
  if (!self) return std::unexpected("The list of downloads cannot start downloads.");
  auto& state = app.state().get<DownloadState>();
  auto started = start_download(app, state, std::move(self), std::move(options));
  bool cancel = false;
  bool pause = false;
  {
    std::lock_guard lock(mutex_);
    Entry* entry = find_locked(id);
    if (!started) {
      if (entry && state_of(entry->record) == "running")
        end_record_locked(*entry, "failed", "", started.error());
    } else if (entry) {
      cancel = std::exchange(entry->cancel_pending, false);
      pause = std::exchange(entry->pause_pending, false);
    }
  }
  if (cancel)
    state.cancel(id);
  else if (pause)
    state.pause(id);
  return started;
}

void DownloadList::start_waiting(shell::App& app) {
  while (true) {
    std::string id;
    {
      std::lock_guard lock(mutex_);
      if (quitting_ || (limit_ != 0 && running_locked() >= limit_)) return;
      // In the order they were started (or resumed), not the order of the list.
      Entry* next = nullptr;
      for (Entry& e : entries_)
        if (state_of(e.record) == "queued" && (!next || e.submitted < next->submitted)) next = &e;
      if (!next) return;
      next->record["state"] = "running";
      changed_locked(*next);
      id = next->record["id"].get<std::string>();
    }
    // A queued download that cannot start still gets its one end.
    if (auto started = launch(app, id); !started)
      send_end(app, {.id = id, .outcome = JobOutcome::failed, .error = std::move(started.error())});
  }
}

void DownloadList::describe(std::string_view id, CardFace face) {
  std::lock_guard lock(mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return;
  if (!face.title.empty()) entry->record["title"] = std::move(face.title);
  if (!face.thumbnail.empty()) entry->record["thumbnail"] = std::move(face.thumbnail);
  keep_identity(entry->record, face);
  changed_locked(*entry);
}

std::optional<Json> DownloadList::record(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_)
    if (e.record.value("id", Json()) == id) return e.record;
  return std::nullopt;
}

std::vector<Json> DownloadList::completed_video(std::string_view extractor,
                                                std::string_view video_id) const {
  std::vector<Json> found;
  if (extractor.empty() || video_id.empty()) return found;
  std::lock_guard lock(mutex_);
  for (const Entry& e : std::views::reverse(entries_)) {
    const Json& r = e.record;
    if (state_of(r) == "completed" && r.value("extractor", Json()) == extractor &&
        r.value("video_id", Json()) == video_id && !playlist_record(r))
      found.push_back(r);
  }
  return found;
}

bool DownloadList::cancel_queued(shell::App& app, std::string_view id) {
  return end_queued(app, id, JobOutcome::cancelled);
}

bool DownloadList::pause_queued(shell::App& app, std::string_view id) {
  return end_queued(app, id, JobOutcome::paused);
}

bool DownloadList::end_queued(shell::App& app, std::string_view id, JobOutcome outcome) {
  const bool pause = outcome == JobOutcome::paused;
  const JobEnd end{.id = id, .outcome = outcome};
  {
    std::lock_guard lock(mutex_);
    Entry* entry = find_locked(id);
    if (!entry) return false;
    const std::string state = state_of(entry->record);
    // in case it is being started now; a cancel outweighs a pause
    if (state == "running") (pause ? entry->pause_pending : entry->cancel_pending) = true;
    if (state != "queued") return false;
    // A paused card keeps its progress for Resume, as an interrupted one does.
    end_record_locked(*entry, std::string(ended_state(outcome)), "", end_error(end));
  }
  send_end(app, end);
  return true;
}

std::expected<void, std::string> DownloadList::forget(std::string_view id) {
  if (!writable_)
    return std::unexpected("The list of downloads can be changed only by the window.");
  std::lock_guard lock(mutex_);
  if (id.empty()) {
    std::erase_if(entries_, [&](const Entry& e) {
      if (!is_finished(state_of(e.record))) return false;
      dropped_locked(e.record["id"].get<std::string>());
      return true;
    });
  } else {
    Entry* entry = find_locked(id);
    if (!entry) return {};
    if (is_active(state_of(entry->record)))
      return std::unexpected(
          "A download that is running or waiting cannot be removed from the list.");
    std::erase_if(entries_, [&](const Entry& e) { return &e == entry; });
    dropped_locked(std::string(id));
  }
  return {};
}

void DownloadList::set_limit(shell::App& app, int limit) {
  {
    std::lock_guard lock(mutex_);
    limit_ = std::clamp(limit, 0, max_limit);
  }
  start_waiting(app);
}

DownloadList::Entry* DownloadList::kept_locked(std::string_view id) {
  return quitting_ ? nullptr : find_locked(id);
}

void DownloadList::progress(shell::App& app, const JobProgress& progress) {
  try {
    std::lock_guard lock(mutex_);
    if (Entry* entry = kept_locked(progress.id)) {
      entry->record["progress"] = progress_figures(progress);
      entry->record["phase"] = "downloading";
      changed_locked(*entry, true);
    }
  } catch (...) {
    // The record misses one update; the page still hears it.
  }
  send_progress(app, progress);
}

void DownloadList::phase(shell::App& app, const JobPhase& phase) {
  try {
    std::lock_guard lock(mutex_);
    if (Entry* entry = kept_locked(phase.id)) {
      entry->record["phase"] = phase_word(phase.phase);
      changed_locked(*entry);
    }
  } catch (...) {
  }
  send_phase(app, phase);
}

void DownloadList::end(shell::App& app, const JobEnd& end) {
  bool kept = false;
  try {
    std::lock_guard lock(mutex_);
    if (Entry* entry = kept_locked(end.id)) {
      const bool completed = end.outcome == JobOutcome::completed;
      end_record_locked(*entry, std::string(ended_state(end.outcome)), end.file, end_error(end));
      // when it was downloaded, as "already downloaded" tells it
      if (completed) entry->record["finished"] = static_cast<long long>(std::time(nullptr));
      // the size of what was written, or none (an earlier end of the same card does not count)
      if (completed && end.size)
        entry->record["size"] = *end.size;
      else
        entry->record.erase("size");
      kept = true;
    }
  } catch (...) {
  }
  // The page has the end before the queue goes on.
  send_end(app, end);
  if (kept) start_waiting(app);
}

void DownloadList::stop_all(DownloadState& state) {
  std::vector<std::string> running;
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    for (Entry& e : entries_) {
      const std::string s = state_of(e.record);
      if (!is_active(s)) continue;
      if (s == "running") running.push_back(e.record["id"].get<std::string>());
      e.record["state"] = "interrupted";
      changed_locked(e);
    }
  }
  for (const std::string& id : running) state.cancel(id);
  flush();
}

void DownloadList::flush() { write_pending(true); }

void DownloadList::write_pending(bool whole) {
  if (!writable_) return;
  std::lock_guard write_lock(write_mutex_);
  std::string text;
  std::size_t older = 0;
  {
    std::lock_guard lock(mutex_);
    dirty_ = false;
    if (file_.empty()) {
      pending_.clear();
      whole_ = false;
      return;
    }
    for (const Json& record : older_) text += dump_json(record) + "\n";
    older = older_.size();
  }
  // The older records reach their own file before the list is written without them.
  if (older > 0) {
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (auto added = platform::append_file(older_file_, text); added) {
      std::lock_guard lock(mutex_);
      older_.erase(older_.begin(), older_.begin() + static_cast<std::ptrdiff_t>(older));
    } else {
      tell_unsaved(added.error());
    }
  }
  std::uint64_t generation = generation_;
  bool sync = false;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty() && !whole_ && !(whole && journal_bytes_ > 0)) return;
    whole = whole || whole_ || journal_bytes_ > std::max(list_bytes_, least_journal_bound);
    if (whole) {
      generation = generation_ + 1;
      text = dump_json(document_locked(generation)) + "\n";
    } else {
      text.clear();
      // A new journal says which list it adds to.
      if (journal_bytes_ == 0) text = dump_json(Json{{"generation", generation_}}) + "\n";
      for (const Change& change : pending_) {
        Json line = Json::object();
        if (change.dropped) {
          line["drop"] = change.id;
        } else if (Entry* entry = find_locked(change.id)) {
          line["put"] = entry->record;
        } else {
          continue;
        }
        text += dump_json(line) + "\n";
      }
    }
    pending_.clear();
    whole_ = false;
    sync = std::exchange(sync_, false);
  }
  if (whole) {
    if (write_whole(text)) generation_ = generation;
    return;
  }
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  // Progress alone goes to the disk now and then; the system writes it out on its own meanwhile.
  const auto now = std::chrono::steady_clock::now();
  sync = sync || journal_bytes_ == 0 || now - synced_ >= sync_pause;
  if (auto added = platform::append_file(journal_, text, sync); added) {
    journal_bytes_ += text.size();
    if (sync) synced_ = now;
  } else {
    // The journal may end in a part of a line now: the next change writes the list whole.
    tell_unsaved(added.error());
    std::lock_guard lock(mutex_);
    whole_ = true;
  }
}

bool DownloadList::write_whole(const std::string& text) {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  auto written = platform::replace_file(file_, text);
  if (!written) {
    tell_unsaved(written.error());
    std::lock_guard lock(mutex_);
    whole_ = true;  // the next change tries again, with everything
    return false;
  }
  list_bytes_ = text.size();
  // Stopped before this, the next start finds a journal of the last generation and leaves it.
  fs::remove(journal_, ec);
  journal_bytes_ = 0;
  return true;
}

void DownloadList::tell_unsaved(const std::string& error) {
  static bool told = false;
  if (told) return;
  // The list goes on in memory; saying it once is enough.
  told = true;
  std::fprintf(stderr, "The list of downloads could not be saved: %s\n", error.c_str());
}

void DownloadList::write_loop() {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return dirty_ || stopping_; });
      if (!dirty_ && stopping_) return;
    }
    write_pending(false);
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, write_pause, [&] { return stopping_; });
  }
}

}  // namespace tolvane::engine
