/*
 * Turns each message from the page into a shell service call or a command dispatch, and sends
 * answers and events back through one queue. A call's Answer remembers the page generation it was
 * made in; giving it serialises the result and pushes it, as emit does with an event. A push asks
 * the host for a flush unless one is already due, flush hands over one batch, and the next batch
 * waits for script_done. The queue, its generation and its two flags share one mutex, which is
 * released before the host is called.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/commands.h"
#include "text/json_escapes.h"
#include "platform/process.h"
#include "shell/bridge_script.h"

namespace tolvane::shell {

namespace {

// A name not listed here is turned away in on_message before path_service or the host sees it, so
// a new service needs an entry here as well as its implementation.
constexpr std::array granted_services = {
    // read-only window queries
    "window.title",
    "window.theme",
    "window.inner_size",
    "window.outer_size",
    "window.inner_position",
    "window.outer_position",
    "window.scale_factor",
    "window.is_maximized",
    "window.is_minimized",
    "window.is_fullscreen",
    "window.is_focused",
    "window.is_visible",
    "window.is_resizable",
    "window.is_decorated",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.cursor_position",
    "window.current_monitor",
    "window.primary_monitor",
    "window.available_monitors",
    // the two window actions
    "window.start_dragging",
    "window.toggle_maximize",
    // paths
    "path.dir",
    "path.join",
    "path.resolve",
    "path.normalize",
    "path.basename",
    "path.dirname",
    "path.extname",
    "path.is_absolute",
    // dialogs
    "dialog.open",
    "dialog.save",
    "dialog.message",
    "dialog.ask",
    "dialog.confirm",
    // opener
    "opener.open_url",
    "opener.open_path",
    "opener.reveal_item",
    // a desktop notification of a download's end
    "notification.notify",
};

constexpr std::string_view shell_prefix = "shell:";

// The error is a clause without a full stop because on_message builds a sentence around it:
// "Invalid arguments for the shell service 'path.dirname': the key 'path' must be a string."
std::expected<std::string, std::string> text_field(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return std::unexpected(std::string("the key '") + key + "' must be a string");
  return it->get<std::string>();
}

}  // namespace

// Matches the whole name, after on_message has cut off shell_prefix.
bool service_granted(std::string_view name) {
  return std::ranges::find(granted_services, name) != granted_services.end();
}

// The host is kept by reference and must outlive the Bridge. The secret must be the one given to
// bridge_script, or on_message drops the page's calls.
Bridge::Bridge(BridgeHost& host, Dispatch dispatch, std::string secret)
    : host_(host), dispatch_(std::move(dispatch)), secret_(std::move(secret)) {}

void Bridge::on_message(std::string_view text) {
  // Measured in UTF-8 bytes, as the page's script measures before it sends: it refuses larger
  // calls itself, so nothing of ours arrives here that large.
  if (text.size() > max_message_size) return;
  auto message = parse_json_strict(text);
  // Half of a surrogate pair in a text (JSON.stringify writes it as an escape) is no Unicode: the
  // call is answered with that, rather than dropped unanswered.
  std::optional<std::string> refused;
  if (!message) {
    // The repaired message serves only to find the call's number and command for the error; with
    // refused set, it never reaches a service or the dispatch.
    if (auto repaired = text::escape_lone_surrogates(text)) {
      message = parse_json_strict(*repaired);
      refused = "a text holds half of a surrogate pair, which is no Unicode character";
    }
  }
  if (!message || !message->is_object()) return;
  auto secret = message->find("s");
  auto id = message->find("id");
  auto cmd = message->find("cmd");
  if (secret == message->end() || !secret->is_string() || *secret != secret_) return;
  // Without a usable number an answer could not be addressed, so the message is dropped. The page
  // numbers its calls from 1.
  if (id == message->end() || !id->is_number_integer() || id->get<std::int64_t>() < 1) return;
  // The calling document's own mark, sent back with the answer: after a reload, an answer meant
  // for the old document never resolves a call of the new one that has the same number.
  Json nonce;
  if (auto n = message->find("n"); n != message->end() && n->is_string()) nonce = *n;
  // From here on an early return still answers the call, as an Answer destroyed unused rejects it
  // by itself.
  Answer answer = answer_for(id->get<std::int64_t>(), std::move(nonce));
  if (cmd == message->end() || !cmd->is_string())
    return answer.reject("The call has no command name.");
  if (refused) return answer.reject(app::argument_error(cmd->get<std::string>(), *refused));

  Request request{cmd->get<std::string>(), Json::object(), std::move(answer)};
  if (auto args = message->find("args"); args != message->end()) request.args = std::move(*args);

  if (std::string_view name = request.command; name.starts_with(shell_prefix)) {
    name.remove_prefix(shell_prefix.size());
    if (!service_granted(name))
      return request.answer.reject("The page is not allowed to use the shell service '" +
                                   std::string(name) + "'.");
    if (!request.args.is_object())
      return request.answer.reject("Invalid arguments for the shell service '" + std::string(name) +
                                   "': the arguments must be a JSON object.");
    // Path arithmetic is answered on the spot; path.dir is the one path service that goes on to
    // the host.
    if (name.starts_with("path.") && name != "path.dir") {
      auto result = path_service(name, request.args);
      if (result) return request.answer.resolve(std::move(*result));
      return request.answer.reject("Invalid arguments for the shell service '" + std::string(name) +
                                   "': " + result.error() + ".");
    }
    // Both name and args refer to the local request, which ends with this function, so a backend
    // that answers later must copy what it still needs of them.
    return host_.shell_service(name, request.args, std::move(request.answer));
  }
  // A dispatch that returns false must leave the answer in the request; once it has been moved
  // out, this reject does nothing.
  if (!dispatch_(request)) request.answer.reject(app::unknown_command_error(request.command));
}

// The generation is read when the call arrives, not when it is answered: a call made in generation
// 3 and answered in generation 4 is discarded by push.
Answer Bridge::answer_for(std::int64_t call_id, Json nonce) {
  std::uint64_t generation;
  {
    std::lock_guard lock(queue_->mutex);
    generation = queue_->generation;
  }
  std::weak_ptr<Queue> weak = queue_;
  return Answer([this, weak, generation, call_id, nonce = std::move(nonce)](bool ok, Json value) {
    // The sink may run after the Bridge is gone; the queue has then expired too, and this must not
    // be used.
    if (weak.expired()) return;
    // The page reads these fields by position, and page_reset recognises an answer by its leading
    // "[0,", so the order and the compact output both matter.
    Json item = Json::array({0, call_id, ok, std::move(value), nonce});
    push(dump_json(item), generation, false);
  });
}

void Bridge::emit(std::string_view event, Json payload) {
  Json item = Json::array({1, event, std::move(payload)});
  push(dump_json(item), 0, true);
}

void Bridge::push(std::string item, std::uint64_t generation, bool any_generation) {
  bool schedule = false;
  {
    std::lock_guard lock(queue_->mutex);
    // Checked under the lock page_reset takes, so an old answer is either queued before the reset
    // and erased by it, or refused here.
    if (!any_generation && generation != queue_->generation) return;  // that page has gone
    queue_->items.push_back(std::move(item));
    // Only the push that turns scheduled on calls the host: three pushes before a flush lead to
    // one schedule_flush.
    schedule = !std::exchange(queue_->scheduled, true);
  }
  if (schedule) host_.schedule_flush();
}

void Bridge::flush() {
  std::string batch;
  {
    std::lock_guard lock(queue_->mutex);
    // Cleared even when nothing is sent, so that a later push or script_done can schedule again.
    queue_->scheduled = false;
    if (queue_->in_flight || queue_->items.empty()) return;
    // With 2500 items waiting, three flushes send 1000, 1000 and 500, each after the page has run
    // the one before.
    std::size_t n = std::min(queue_->items.size(), max_batch);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) bytes += queue_->items[i].size() + 1;
    batch.reserve(bytes + 2);
    batch.push_back('[');
    for (std::size_t i = 0; i < n; ++i) {
      if (i) batch.push_back(',');
      batch.append(queue_->items.front());
      queue_->items.pop_front();
    }
    batch.push_back(']');
    queue_->in_flight = true;
  }
  host_.deliver(std::move(batch));
}

// Must follow each deliver, even a failed one: until in_flight is cleared, flush sends nothing
// more.
void Bridge::script_done() {
  bool more;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->in_flight = false;
    more = !queue_->items.empty() && !std::exchange(queue_->scheduled, true);
  }
  if (more) host_.schedule_flush();
}

void Bridge::page_reset() {
  std::lock_guard lock(queue_->mutex);
  ++queue_->generation;
  // Answers queued for the old page are dropped; events go to whatever page is there now.
  std::erase_if(queue_->items, [](const std::string& item) { return item.starts_with("[0,"); });
}

std::expected<Json, std::string> path_service(std::string_view name, const Json& args) {
  namespace fs = std::filesystem;
  auto parts = [&]() -> std::expected<std::vector<std::string>, std::string> {
    auto it = args.find("parts");
    if (it == args.end() || !it->is_array())
      return std::unexpected("the key 'parts' must be a list");
    std::vector<std::string> out;
    for (const auto& p : *it) {
      if (!p.is_string()) return std::unexpected("every item of 'parts' must be a string");
      out.push_back(p.get<std::string>());
    }
    return out;
  };
  // Every path goes in and comes out as UTF-8, whatever the system's narrow code page.
  auto from = [](const std::string& s) { return platform::path_from_utf8(s); };
  auto text = [](const fs::path& p) { return Json(platform::path_to_utf8(p)); };

  if (name == "path.join" || name == "path.resolve") {
    auto list = parts();
    if (!list) return std::unexpected(list.error());
    // An absolute part replaces what was joined before it. With /w as the current directory,
    // resolving "a" and "../b" gives /w/b; the normalising is purely textual and follows no
    // symbolic links.
    fs::path joined = name == "path.resolve" ? fs::current_path() : fs::path();
    for (const auto& p : *list) joined /= from(p);
    return text(joined.lexically_normal());
  }
  auto path = text_field(args, "path");
  if (!path) return std::unexpected(path.error());
  fs::path p = from(*path);
  if (name == "path.normalize") return text(p.lexically_normal());
  if (name == "path.dirname") return text(p.parent_path());
  if (name == "path.extname") {
    auto ext = platform::path_to_utf8(p.extension());
    // The dot is left out: "x.tar.gz" gives "gz", while "x." and ".profile" give an empty text.
    return Json(ext.size() > 1 ? ext.substr(1) : std::string());
  }
  if (name == "path.is_absolute") return Json(p.is_absolute());
  if (name == "path.basename") {
    std::string base = platform::path_to_utf8(p.filename());
    if (auto ext = args.find("ext"); ext != args.end() && ext->is_string()) {
      const auto& suffix = ext->get_ref<const std::string&>();
      // The suffix must be shorter than the name, so a base name never becomes empty: "a.txt"
      // without ".txt" is "a", but ".txt" stays whole.
      if (!suffix.empty() && base.size() > suffix.size() && base.ends_with(suffix))
        base.resize(base.size() - suffix.size());
    }
    return Json(base);
  }
  return std::unexpected("unknown path operation");
}

}  // namespace tolvane::shell
