#pragma once
// The platform-neutral half of the page bridge: reads the page's messages, sends commands to the
// dispatch and shell services to the backend, and carries answers and events back to the page in
// batches, one call into the page per turn of the UI loop.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/app.h"

namespace tolvane::shell {

// What the bridge needs from a web-view backend.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // Any thread: arrange for Bridge::flush() to run on the UI thread soon (once is enough).
  virtual void schedule_flush() = 0;
  // UI thread: call the page's receive function with batch (a JSON array text, passed as a
  // string), then call Bridge::script_done() on the UI thread once the page has run it (or
  // could not).
  virtual void deliver(std::string batch) = 0;
  // UI thread: carry out a granted shell service ("window.theme", "dialog.open", ...). The
  // answer may be given later, from the UI thread.
  virtual void shell_service(std::string_view name, const Json& args, Answer answer) = 0;
};

// Whether the page may use a shell service. The page gets the window's read-only queries, start
// dragging and toggle maximize, paths, dialogs and the opener; nothing else.
bool service_granted(std::string_view name);

class Bridge {
 public:
  using Dispatch = std::function<bool(Request&)>;

  Bridge(BridgeHost& host, Dispatch dispatch, std::string secret);

  // UI thread: one message from the page's script. Messages without the run's secret, or not of
  // the bridge's form, are dropped.
  void on_message(std::string_view text);
  // Any thread.
  void emit(std::string_view event, Json payload);
  // UI thread: delivers up to max_batch queued items in one call. Only one batch is in the page
  // at a time: the next goes when the page has run the last (script_done), so a flood of events
  // never queues up work in the page ahead of its rendering.
  void flush();
  // UI thread: the page has run the last batch.
  void script_done();
  // UI thread: a new page has started loading; answers still due to the old one are dropped.
  void page_reset();

  static constexpr std::size_t max_batch = 1000;

 private:
  struct Queue {
    std::mutex mutex;
    std::deque<std::string> items;  // each a JSON array text
    std::uint64_t generation = 0;
    bool scheduled = false;
    bool in_flight = false;
  };
  void push(std::string item, std::uint64_t generation, bool any_generation);
  Answer answer_for(std::int64_t call_id, Json nonce);

  BridgeHost& host_;
  Dispatch dispatch_;
  std::string secret_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

// Path helpers the page may call ("path.join", "path.normalize", ...), done by this system's rules.
std::expected<Json, std::string> path_service(std::string_view name, const Json& args);

}  // namespace tolvane::shell
