#pragma once
// An application handle for tests: it records every event, runs tasks on threads of their own,
// and has a resource folder in which the scripted fake engine stands as the engine.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "engine/options.h"
#include "engine/registry.h"
#include "shell/app.h"

namespace tolvane::testing {

namespace fs = std::filesystem;

struct Event {
  std::string name;
  Json payload;
};

class TestApp final : public shell::App {
 public:
  explicit TestApp(std::optional<fs::path> resources) : resources_(std::move(resources)) {
    state().manage(std::make_shared<engine::DownloadState>());
  }

  void emit(std::string_view event, Json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
  }
  void spawn(std::move_only_function<void()> task) override {
    std::thread(std::move(task)).detach();
  }
  [[nodiscard]] std::optional<fs::path> resource_dir() const override { return resources_; }
  void set_zoom(double factor) override {
    std::lock_guard lock(mutex_);
    zooms_.push_back(factor);
  }
  // Every zoom factor the window was set to, in order.
  std::vector<double> zooms() {
    std::lock_guard lock(mutex_);
    return zooms_;
  }
  // Stands in for the system's default program: writes the file down, launches nothing.
  void open_file(const std::string& path, shell::OpenedCallback done) override {
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(path);
    }
    done({});
  }
  // Every file handed to the system to open, in order.
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  // The events of job id, once its dl:done has come (or what came within the limit).
  std::vector<Event> job_events(const std::string& id,
                                std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return done_count_locked(id) > 0; });
    std::vector<Event> mine;
    for (const auto& e : events_)
      if (e.payload.value("id", "") == id) mine.push_back(e);
    return mine;
  }

  std::size_t done_count(const std::string& id) {
    std::lock_guard lock(mutex_);
    return done_count_locked(id);
  }

  std::vector<Event> all_events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until pred(events) holds or the limit passes.
  template <class Pred>
  bool wait_until(Pred pred, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pred(events_); });
  }

  engine::DownloadState& downloads() { return state().get<engine::DownloadState>(); }

 private:
  std::vector<double> zooms_;
  std::vector<std::string> opened_;
  std::size_t done_count_locked(const std::string& id) const {
    std::size_t n = 0;
    for (const auto& e : events_)
      if (e.name == "dl:done" && e.payload.value("id", "") == id) ++n;
    return n;
  }

  std::optional<fs::path> resources_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// A download whose engine, the scripted fake, plays script (the address is the engine's last
// argument, which the fake reads as its script).
inline engine::DownloadOptions scripted_job(const std::string& id, const std::string& script) {
  engine::DownloadOptions o;
  o.id = id;
  o.url = "script:" + script;
  o.output_dir = "/tmp";
  o.mode = "video";
  o.quality = "best";
  o.format = "mp4";
  return o;
}

// A fresh folder that holds binaries/yt-dlp as a link to the fake engine.
inline fs::path fake_resources(const std::string& name, bool with_media_tool = false) {
  fs::path dir = fs::temp_directory_path() / ("tolvane-test-" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir / "binaries");
  fs::create_symlink(FAKE_ENGINE, dir / "binaries" / "yt-dlp");
  if (with_media_tool) std::ofstream(dir / "binaries" / "ffmpeg") << "";
  return dir;
}

inline std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Processes of ours that exited and were not reaped, and live processes running the file exe.
struct Leftovers {
  std::vector<int> zombies;
  std::vector<int> running;
};

// This test process's mark in its environment, which the engines it starts inherit: the check for
// engines left running counts this process's own, not those of a test that runs beside it.
inline const std::string& owner_mark() {
  static const std::string mark = [] {
    const std::string pid = std::to_string(getpid());
    setenv("TOLVANE_TEST_OWNER", pid.c_str(), 1);
    return "TOLVANE_TEST_OWNER=" + pid;
  }();
  return mark;
}
// Set as the process starts, before any engine is.
inline const bool owner_marked = !owner_mark().empty();

inline bool started_by_this_process(const fs::path& proc_entry) {
  std::ifstream in(proc_entry / "environ", std::ios::binary);
  const std::string& mark = owner_mark();
  for (std::string item; std::getline(in, item, '\0');)
    if (item == mark) return true;
  return false;
}

inline Leftovers leftovers(const fs::path& exe) {
  Leftovers found;
  const std::string me = std::to_string(getpid());
  std::error_code ec;
  const fs::path target = fs::canonical(exe, ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    std::string ppid;
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> ppid;
    if (state == 'Z') {
      if (ppid == me) found.zombies.push_back(std::stoi(pid));
      continue;
    }
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) == target &&
        started_by_this_process(entry.path()))
      found.running.push_back(std::stoi(pid));
  }
  return found;
}

// Polls cond until it holds or the limit passes; for things that settle in the background.
template <class Cond>
bool eventually(Cond cond, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

}  // namespace tolvane::testing
