#pragma once
// How often the page's process may die and be brought back: a page that keeps crashing is not
// reloaded for ever (each reload can crash again at once); after the third death within a minute
// the window says so instead.
#include <array>
#include <chrono>
#include <cstddef>

namespace tolvane::shell {

class CrashLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t deaths = 3;
  static constexpr std::chrono::seconds window{60};

  // Notes a death at `now`; true while the page may be brought back once more.
  bool may_reload(Clock::time_point now) {
    times_[next_ % deaths] = now;
    ++next_;
    return next_ < deaths || now - times_[next_ % deaths] >= window;
  }

  // The words the window shows once it has stopped bringing the page back.
  static constexpr const char* message =
      "The page of Tolvane stopped working three times within a minute, so it is not started "
      "again. Close Tolvane and open it again.";

 private:
  std::array<Clock::time_point, deaths> times_{};
  std::size_t next_ = 0;
};

}  // namespace tolvane::shell
