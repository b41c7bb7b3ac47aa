#pragma once
// What the command table needs of the web-view shell, free of any toolkit type. The GTK backend,
// the Windows backend and the headless companion each provide an App.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "base/json.h"

namespace tolvane::shell {

// The answer channel of one call from the page. It answers exactly once: later answers are
// ignored, and a call dropped without an answer is rejected rather than left pending forever.
class Answer {
 public:
  using Sink = std::function<void(bool ok, Json value)>;

  Answer() = default;
  explicit Answer(Sink sink) : sink_(std::move(sink)) {}
  Answer(Answer&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Answer& operator=(Answer&& other) noexcept {
    if (this != &other) {
      finish_unanswered();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { finish_unanswered(); }

  void resolve(Json value) { send(true, std::move(value)); }
  void reject(std::string message) { send(false, Json(std::move(message))); }
  [[nodiscard]] bool pending() const { return static_cast<bool>(sink_); }

 private:
  void send(bool ok, Json value) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(ok, std::move(value));
  }
  void finish_unanswered() {
    if (sink_) reject("The command ended without an answer.");
  }
  Sink sink_;
};

// One call from the page: the command name, its argument object, and where the answer goes.
struct Request {
  std::string command;
  Json args;
  Answer answer;
};

// Shared native state, looked up by type from any thread.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    values_[typeid(T)] = std::move(value);
  }
  template <class T>
  T& get() const {
    std::lock_guard lock(mutex_);
    return *static_cast<T*>(values_.at(typeid(T)).get());
  }
  // A share of the value, or null when none of that type is managed: a thread that may outlive
  // the registry keeps the value alive while it uses it.
  template <class T>
  std::shared_ptr<T> find() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(typeid(T));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// Told once whether the system opened what it was given: success, or the system's own
// description of the failure.
using OpenedCallback = std::move_only_function<void(std::expected<void, std::string>)>;

// The application handle handed to commands and job threads.
class App {
 public:
  virtual ~App() = default;
  // Broadcasts an event to the page. Callable from any thread; a failure to deliver is ignored.
  virtual void emit(std::string_view event, Json payload) = 0;
  // Starts a task on the async runtime's worker pool and does not wait for it.
  virtual void spawn(std::move_only_function<void()> task) = 0;
  // The application's resource directory, when the platform can tell it.
  [[nodiscard]] virtual std::optional<std::filesystem::path> resource_dir() const = 0;
  // UI thread: shows the page at this zoom factor (1 is the normal size). A shell without a
  // window ignores it.
  virtual void set_zoom(double /*factor*/) {}
  // UI thread: opens an existing file, which the caller has checked, with the system's default
  // program for it; done is called once. A shell without a desktop opens nothing.
  virtual void open_file(const std::string& /*path*/, OpenedCallback done) {
    done(std::unexpected(std::string("there is no desktop here to open files with")));
  }

  StateRegistry& state() { return state_; }

 private:
  StateRegistry state_;
};

}  // namespace tolvane::shell
