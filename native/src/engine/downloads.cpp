#include "engine/downloads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <tuple>
#include <utility>

#include "engine/job.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace tolvane::engine {

namespace fs = std::filesystem;

namespace {

// Writes come at most this often; progress changes the record many times a second.
constexpr auto write_pause = std::chrono::milliseconds(300);
// Past this many records the oldest ended ones go, so the file stays quick to write.
constexpr std::size_t most_records = 2000;

// The version of the file this program writes. A newer program's file is read as far as this one
// understands it and written back with its own version, so that the newer one still knows it.
constexpr int list_version = 1;

// When this process began (near enough: before main), less the coarseness of file times: a
// temporary list file older than that was left by a write that never finished.
const fs::file_time_type process_start = fs::file_time_type::clock::now() - std::chrono::seconds(2);

bool is_active(std::string_view state) { return state == "queued" || state == "running"; }

// What Clear finished takes: an interrupted download is not finished, it waits for Resume.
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

Json done_payload(std::string_view id, std::string_view error) {
  Json payload = Json::object();
  payload["id"] = id;
  payload["success"] = false;
  payload["file"] = "";
  payload["error"] = error;
  return payload;
}

// Removes the temporary files of writes that a killed run never finished ("downloads.json.tmp-"
// and the writer's process number). Those of this run are never touched.
void remove_stale_temporaries(const fs::path& file) {
  const std::string prefix = platform::path_to_utf8(file.filename()) + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (!platform::path_to_utf8(it->path().filename()).starts_with(prefix)) continue;
    if (!it->is_regular_file(ignored)) continue;
    const auto written = it->last_write_time(ignored);
    if (!ignored && written < process_start) fs::remove(it->path(), ignored);
  }
}

}  // namespace

std::optional<fs::path> downloads_file() {
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "downloads.json";
}

DownloadList::DownloadList(fs::path file, bool writable)
    : file_(std::move(file)), writable_(writable) {
  load();
  if (writable_) writer_ = std::thread([this] { write_loop(); });
}

DownloadList::~DownloadList() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (writable_) flush();
}

void DownloadList::load() {
  if (file_.empty()) return;
  if (writable_) remove_stale_temporaries(file_);
  std::error_code ec;
  if (!fs::exists(file_, ec)) return;
  std::string text;
  bool readable = false;
  {
    std::ifstream in(file_, std::ios::binary);
    if (in) {
      std::ostringstream bytes;
      bytes << in.rdbuf();
      readable = !in.bad();
      text = bytes.str();
    }
  }
  // An empty file holds nothing to keep (a disk that lost the last write before any list).
  if (readable && text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  auto parsed = readable ? parse_json_strict(text) : std::unexpected(std::string("unreadable"));
  const bool sound = parsed && parsed->is_object() &&
                     (!parsed->contains("downloads") || (*parsed)["downloads"].is_array());
  if (!sound) {
    Json notice = Json::object();
    notice["kind"] = "damaged";
    if (writable_) {
      const fs::path aside = aside_name(file_);
      fs::rename(file_, aside, ec);
      notice["file"] = platform::path_to_utf8(ec ? file_ : aside);
    } else {
      notice["file"] = platform::path_to_utf8(file_);
    }
    notice_ = std::move(notice);
    return;
  }
  Json downloads = Json::array();
  for (auto& [key, value] : parsed->items()) {
    if (key == "downloads") {
      downloads = std::move(value);
    } else if (key == "version") {
      if (value.is_number_integer() && value.get<std::int64_t>() > list_version)
        version_ = std::move(value);
    } else {
      extra_[key] = std::move(value);
    }
  }
  for (Json& record : downloads) {
    // A record the window cannot use (not an object, no text id, an id given before) is never
    // shown, and written back as it was.
    auto id = record.is_object() ? record.find("id") : record.end();
    if (!record.is_object() || id == record.end() || !id->is_string() ||
        find_locked(id->get_ref<const std::string&>())) {
      unusable_.push_back(std::move(record));
      continue;
    }
    if (is_active(state_of(record))) {
      // Queued or running when the last run ended without finishing it.
      record["state"] = "interrupted";
      dirty_ = true;
    }
    entries_.push_back({std::move(record), {}, false, 0});
  }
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

void DownloadList::changed_locked() {
  if (!writable_) return;
  dirty_ = true;
  wake_.notify_all();
}

Json DownloadList::document_locked() const {
  Json doc = Json::object();
  doc["version"] = version_;
  Json records = Json::array();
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
  changed_locked();
}

std::expected<void, std::string> DownloadList::submit(shell::App& app, DownloadOptions options,
                                                      Json options_json, CardFace face) {
  if (!writable_) return start_download(app, app.state().get<DownloadState>(), std::move(options));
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
        if (oldest != entries_.end()) entries_.erase(oldest);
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
    // Resumed, the card keeps its last progress until the engine reports anew.
    if (!record.contains("progress")) record["progress"] = nullptr;
    record["phase"] = nullptr;
    record["file"] = "";
    record["error"] = "";
    entry->options = std::move(options);
    entry->cancel_pending = false;
    entry->submitted = ++submissions_;
    // Those waiting go first: a new download never overtakes the queue.
    const bool waiting = std::ranges::any_of(
        entries_, [](const Entry& e) { return state_of(e.record) == "queued"; });
    now = !waiting && (limit_ == 0 || running_locked() < limit_);
    record["state"] = now ? "running" : "queued";
    changed_locked();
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
  auto& state = app.state().get<DownloadState>();
  auto started = start_download(app, state, std::move(options));
  bool cancel = false;
  {
    std::lock_guard lock(mutex_);
    Entry* entry = find_locked(id);
    if (!started) {
      if (entry && state_of(entry->record) == "running")
        end_record_locked(*entry, "failed", "", started.error());
    } else if (entry && entry->cancel_pending) {
      entry->cancel_pending = false;
      cancel = true;
    }
  }
  if (cancel) state.cancel(id);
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
      changed_locked();
      id = next->record["id"].get<std::string>();
    }
    // A queued download that cannot start still gets its one end.
    if (auto started = launch(app, id); !started) {
      try {
        app.emit("dl:done", done_payload(id, started.error()));
      } catch (...) {
      }
    }
  }
}

void DownloadList::describe(std::string_view id, CardFace face) {
  std::lock_guard lock(mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return;
  if (!face.title.empty()) entry->record["title"] = std::move(face.title);
  if (!face.thumbnail.empty()) entry->record["thumbnail"] = std::move(face.thumbnail);
  changed_locked();
}

bool DownloadList::cancel_queued(shell::App& app, std::string_view id) {
  {
    std::lock_guard lock(mutex_);
    Entry* entry = find_locked(id);
    if (!entry) return false;
    const std::string state = state_of(entry->record);
    if (state == "running") entry->cancel_pending = true;  // in case it is being started now
    if (state != "queued") return false;
    end_record_locked(*entry, "cancelled", "", std::string(cancelled_mark));
  }
  try {
    app.emit("dl:done", done_payload(id, cancelled_mark));
  } catch (...) {
  }
  return true;
}

std::expected<void, std::string> DownloadList::forget(std::string_view id) {
  if (!writable_)
    return std::unexpected("The list of downloads can be changed only by the window.");
  std::lock_guard lock(mutex_);
  if (id.empty()) {
    std::erase_if(entries_, [](const Entry& e) { return is_finished(state_of(e.record)); });
  } else {
    Entry* entry = find_locked(id);
    if (!entry) return {};
    if (is_active(state_of(entry->record)))
      return std::unexpected(
          "A download that is running or waiting cannot be removed from the list.");
    std::erase_if(entries_, [&](const Entry& e) { return &e == entry; });
  }
  changed_locked();
  return {};
}

void DownloadList::set_limit(shell::App& app, int limit) {
  {
    std::lock_guard lock(mutex_);
    limit_ = std::clamp(limit, 0, max_limit);
  }
  start_waiting(app);
}

void DownloadList::note(shell::App& app, std::string_view event, const Json& payload) {
  auto id_it = payload.find("id");
  if (id_it == payload.end() || !id_it->is_string()) return;
  const std::string id = id_it->get<std::string>();
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    Entry* entry = find_locked(id);
    // Once quitting, the downloads being stopped stay interrupted.
    if (!entry || quitting_) return;
    Json& record = entry->record;
    if (event == "dl:progress") {
      Json progress = Json::object();
      for (const char* key : {"percent", "downloaded", "total", "speed", "eta"}) {
        auto it = payload.find(key);
        progress[key] = it != payload.end() ? *it : Json();
      }
      record["progress"] = std::move(progress);
      record["phase"] = "downloading";
    } else if (event == "dl:status") {
      auto it = payload.find("message");
      if (it != payload.end()) record["phase"] = *it;
    } else if (event == "dl:done") {
      const bool success = payload.value("success", false);
      std::string error = payload.value("error", std::string());
      const std::string state =
          success ? "completed" : (error == cancelled_mark ? "cancelled" : "failed");
      end_record_locked(*entry, state, payload.value("file", std::string()), std::move(error));
      // the size of what was written, or none (an earlier end of the same card does not count)
      auto size = payload.find("size");
      if (size != payload.end() && size->is_number_unsigned()) entry->record["size"] = *size;
      else entry->record.erase("size");
      ended = true;
    } else {
      return;
    }
    changed_locked();
  }
  if (ended) start_waiting(app);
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
    }
    changed_locked();
  }
  for (const std::string& id : running) state.cancel(id);
  flush();
}

void DownloadList::flush() {
  if (!writable_) return;
  std::lock_guard write_lock(write_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (!dirty_) return;
    dirty_ = false;
    text = dump_json(document_locked());
  }
  write(text);
}

void DownloadList::write(const std::string& text) {
  if (file_.empty()) return;
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  auto written = platform::replace_file(file_, text + "\n");
  static bool told = false;
  if (!written && !told) {
    // The list goes on in memory; saying it once is enough.
    told = true;
    std::fprintf(stderr, "The list of downloads could not be saved: %s\n", written.error().c_str());
  }
}

void DownloadList::write_loop() {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return dirty_ || stopping_; });
      if (!dirty_ && stopping_) return;
    }
    flush();
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, write_pause, [&] { return stopping_; });
  }
}

}  // namespace tolvane::engine
