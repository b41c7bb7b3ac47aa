#pragma once
// One window per data folder. The first launch claims the folder and hears from later launches;
// a later launch hands its link (or just "come to the front") to the first and ends.
//   Linux: an flock on instance.lock in the data folder, and a socket beside it (instance.sock)
//   that takes messages from processes of the same user only.
//   Windows: a named mutex and a message-only window, both named after the data folder; a later
//   launch finds the window and sends it the message as WM_COPYDATA.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform {

// Held by the first launch for as long as its process runs.
class Instance {
 public:
  // A link from a later launch, empty when it gave none.
  using Receiver = std::function<void(std::string link)>;
  virtual ~Instance() = default;
  // Where messages go from now on; those that came before go there at once. Linux calls it from a
  // thread of its own, Windows from the thread that claimed (while its message loop runs).
  virtual void receive(Receiver receiver) = 0;
  // Stops taking messages while the folder stays claimed, for a window that is closing for good:
  // a launch from now on waits for this process to end and then claims the folder itself, rather
  // than handing its link to a window that is going.
  virtual void leave() = 0;
};

struct Claim {
  enum class Outcome {
    first,        // this process holds the folder: `instance` is set
    handed_over,  // another one holds it and took the message: this launch is done
    unreachable,  // another one holds it but did not take the message (`error` says why)
    unguarded,    // the folder could not be claimed (`error` says why): run without the guard
  };
  Outcome outcome;
  std::unique_ptr<Instance> instance;
  std::string error;
};

// Claims `data_dir` (created when missing) or hands `message` to the process that holds it,
// waiting a few seconds for one that is still starting. Call it before any thread is started.
Claim claim_instance(const std::filesystem::path& data_dir, std::string_view message);

// The program's arguments after its own name, as UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace tolvane::platform
