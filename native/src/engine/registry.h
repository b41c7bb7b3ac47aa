#pragma once
// The registry of running download jobs: job id to engine process, under one mutex. Whoever
// takes an entry out owns its process from then on; an output reader that finds its entry gone
// knows that its job was cancelled.
#include <map>
#include <mutex>
#include <optional>
#include <set>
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
  // Ends the engine as cancel does, and remembers that the job was paused: its end then says so.
  // What the engine has written (its partial file) stays where it is, for a later resume.
  void pause(std::string_view id);
  // Whether the job of id, whose entry someone else took, was paused; asked once by its end.
  bool take_paused(std::string_view id);

 private:
  void end_job(std::string_view id, bool paused);

  std::mutex mutex_;
  std::map<std::string, platform::Process, std::less<>> jobs_;
  std::set<std::string, std::less<>> paused_;  // ended by pause, their end not yet sent
};

}  // namespace tolvane::engine
