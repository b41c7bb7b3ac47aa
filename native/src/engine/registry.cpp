#include "engine/registry.h"

namespace tolvane::engine {

void DownloadState::register_job(std::string id, platform::Process process) {
  std::optional<platform::Process> replaced;  // released after the lock, outside the map
  {
    std::lock_guard lock(mutex_);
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

void DownloadState::cancel(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  platform::Process process = std::move(it->second);
  jobs_.erase(it);
  process.terminate();
  // process goes out of scope here: its handles close, and on POSIX the killed child is reaped
  // in the background so the main thread never waits for it.
}

}  // namespace tolvane::engine
