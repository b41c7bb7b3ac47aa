#pragma once
// The engines Tolvane looks after: what is installed where (engines_status), and installing or
// updating them from their official releases into the managed folder, one install at a time.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "platform/file_lock.h"
#include "shell/app.h"

namespace tolvane::engine {

inline constexpr std::string_view already_installing = "Engines are already being installed.";

// The name of the lock file in the managed folder that every process installing engines holds.
inline constexpr std::string_view install_lock_name = "install.lock";

// At most one install runs at a time (install_engines, or update_engine updating the managed
// copy): in this process, and across every process on the same managed folder (the window, a
// second window, tolvane-cli), through a lock file there. cancel_install reaches it here.
class InstallHold;

class InstallGate {
 public:
  // Takes the gate, clearing any earlier cancel: already_installing when an install in this or
  // any other process holds it, or a sentence when the lock file cannot be taken at all. The
  // hold lets it go when it ends.
  std::expected<InstallHold, std::string> hold();
  void cancel() { cancel_ = true; }
  [[nodiscard]] const std::atomic<bool>& cancelled() const { return cancel_; }

 private:
  friend class InstallHold;
  std::expected<void, std::string> begin();
  void finish();

  std::mutex mutex_;
  bool running_ = false;
  platform::FileLock lock_;
  std::atomic<bool> cancel_{false};
};

// The gate, held until release() or the end of the hold, whichever comes first. It moves along
// with the work it guards (onto a worker thread, say).
class InstallHold {
 public:
  InstallHold(InstallHold&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  InstallHold(const InstallHold&) = delete;
  InstallHold& operator=(const InstallHold&) = delete;
  InstallHold& operator=(InstallHold&&) = delete;
  ~InstallHold() { release(); }

  void release() {
    if (auto* gate = std::exchange(gate_, nullptr)) gate->finish();
  }

 private:
  friend class InstallGate;
  explicit InstallHold(InstallGate& gate) : gate_(&gate) {}
  InstallGate* gate_;
};

InstallGate& install_gate();

// Stops every release check under way (engines_status with check), which then answers with
// check_error "The check was cancelled.".
void cancel_checks();

// The engines_status answer: {"folder", "engines": [yt-dlp, deno, ffmpeg]}; with check, what the
// releases offer too, and "check_error" when the release site could not be asked.
Json engines_status(const shell::App& app, bool check);

// How one engine's install ended.
enum class InstallOutcome { installed, updated, up_to_date, failed, cancelled };

// The word the install's answer gives for an outcome.
const char* outcome_name(InstallOutcome outcome);

// Whether the engine in place is the one asked for: newly placed, or already current.
inline bool succeeded(InstallOutcome outcome) {
  return outcome != InstallOutcome::failed && outcome != InstallOutcome::cancelled;
}

struct InstallResult {
  std::string engine;
  InstallOutcome outcome;
  std::optional<std::string> version;
  std::optional<std::string> previous;
  std::optional<std::string> error;
};

// Hears an install's steps: engine, phase, bytes done and the total when known.
using InstallProgress = std::function<void(std::string_view engine, std::string_view phase,
                                           std::uint64_t done, std::optional<std::uint64_t> total)>;

// Installs or updates each engine in turn (the caller holds the gate). Once cancelled, the engine
// at hand and every one after it end as cancelled. With renew (the user asked for an update), a
// build of a release rebuilt daily is replaced however young it is. Never throws.
std::vector<InstallResult> install_engines(const shell::App& app,
                                           const std::vector<std::string>& engines,
                                           const InstallProgress& progress,
                                           const std::atomic<bool>& cancel, bool renew = false);

Json result_json(const InstallResult& result);

}  // namespace tolvane::engine
