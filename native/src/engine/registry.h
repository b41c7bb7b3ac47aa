#pragma once
// The registry of running download jobs: job id to engine process, under one mutex. Whoever
// takes an entry out owns its process from then on; an output reader that finds its entry gone
// knows that its job was cancelled.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace tolvane::engine {

class DownloadState {
 public:
  // Inserts the entry; a process already registered under the same id is released (its handles
  // closed) without being stopped.
  void register_job(std::string id, platform::Process process);
  // Removes the entry of id and hands its process over, or gives nothing.
  std::optional<platform::Process> take_job(std::string_view id);
  // Removes the entry of id and ends its engine while the lock is held, so that the entry is
  // taken exactly once. Never waits for the process. Unknown ids do nothing.
  void cancel(std::string_view id);

 private:
  std::mutex mutex_;
  std::map<std::string, platform::Process, std::less<>> jobs_;
};

}  // namespace tolvane::engine
