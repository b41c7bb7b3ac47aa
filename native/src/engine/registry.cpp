#include "engine/registry.h"

namespace tolvane::engine {

void DownloadState::register_job(std::string id, platform::Process process) {
  std::optional<platform::Process> replaced;  // released after the lock, outside the map
  {
    std::lock_guard lock(mutex_);
    // A new run of the id (a resume) starts with no pause of an earlier one.
    if (auto mark = paused_.find(id); mark != paused_.end()) paused_.erase(mark);
    auto [it, inserted] = jobs_.try_emplace(std::move(id), std::move(process));
    if (!inserted) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(process);
    }
  }
}

std::optional<platform::Process> DownloadState::take_job(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  platform::Process process = std::move(it->second);
  jobs_.erase(it);
  return process;
}

void DownloadState::cancel(std::string_view id) { end_job(id, false); }

void DownloadState::pause(std::string_view id) { end_job(id, true); }

bool DownloadState::take_paused(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = paused_.find(id);
  if (it == paused_.end()) return false;
  paused_.erase(it);
  return true;
}

void DownloadState::end_job(std::string_view id, bool paused) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  if (paused) paused_.emplace(id);
  platform::Process process = std::move(it->second);
  jobs_.erase(it);
  process.terminate();
  // process goes out of scope here: its handles close, and on POSIX the killed child is reaped
  // in the background so the main thread never waits for it.
}

}  // namespace tolvane::engine
