#pragma once
// The link the application was last given from outside (its command line, or a later launch),
// kept until the page takes it: the page may not be listening yet when it comes.
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tolvane::app {

class OpenedLink {
 public:
  void put(std::string link) {
    std::lock_guard hold(mutex_);
    link_ = std::move(link);
  }
  std::optional<std::string> take() {
    std::lock_guard hold(mutex_);
    return std::exchange(link_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> link_;
};

}  // namespace tolvane::app
