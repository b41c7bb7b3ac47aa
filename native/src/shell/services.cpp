/*
 * Turns a service name from the page into one backend call and one answer. run_service splits off
 * the prefix of the name and picks a handler; the handler checks the arguments and the service's
 * own rules, and only then touches the backend. The Answer is moved along this path and ends in
 * the backend's callback, so a dialog can answer long after the handler has returned. Every
 * refusal answers at once and returns before any system call that acts on the request.
 */
#include "shell/services.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "platform/process.h"

namespace tolvane::shell {

namespace {

// The names that reach the backend's user_folder. "resource" is missing on purpose: the platform
// code answers it, not the backend.
constexpr std::array user_folders = {"home",    "download", "desktop", "document",
                                     "picture", "video",    "audio"};

// A missing key and a value of another type both give nothing, so {"title": 5} reads as no title.
// An empty string is still a string and is returned.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Anything but a true boolean counts as false: {"multiple": 1} does not allow several items.
bool bool_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::string not_available(std::string_view name) {
  return "The shell service '" + std::string(name) + "' is not available.";
}

// Answers an opener call with the outcome of the system call.
ServiceBackend::Opened answer_opened(Answer answer) {
  // The callback owns the answer from here on, since the backend may finish after the caller's
  // frame is gone. Success has no value to report and resolves with null.
  return [answer = std::move(answer)](std::expected<void, std::string> done) mutable {
    if (done) return answer.resolve(nullptr);
    answer.reject("The opener failed: " + done.error());
  };
}

// The path as the system reads it: UTF-8 whatever the narrow code page.
struct LocalPath {
  std::filesystem::path path;
  // Relative paths are refused: they would be read against whatever the current folder is. On
  // Windows "\dir" and "C:dir" are relative in this sense too.
  [[nodiscard]] bool absolute() const { return path.is_absolute(); }
  // The error_code overload turns a path that cannot be inspected into false instead of an
  // exception. The absolute check comes first, so a relative path never reaches the file system.
  [[nodiscard]] bool folder() const {
    std::error_code error;
    return absolute() && std::filesystem::is_directory(path, error);
  }
  [[nodiscard]] bool exists() const {
    std::error_code error;
    return absolute() && std::filesystem::exists(path, error);
  }
};

void dialog(ServiceBackend& backend, std::string_view which, const Json& args, Answer answer) {
  auto title = text_arg(args, "title");
  if (which == "open" || which == "save") {
    // The two picker flags are read for open alone: a save call with "multiple": true still gives
    // multiple = false.
    FileDialogRequest request{.save = which == "save",
                              .directory = which == "open" && bool_arg(args, "directory"),
                              .multiple = which == "open" && bool_arg(args, "multiple"),
                              .title = std::move(title),
                              .default_path = text_arg(args, "defaultPath")};
    // An empty start path counts as none given, so a backend need not handle that case.
    if (request.default_path && request.default_path->empty()) request.default_path.reset();
    // The request is a local passed by reference; a backend that shows the dialog later must copy
    // what it needs before returning.
    return backend.file_dialog(request,
                               [answer = std::move(answer)](std::optional<Json> picked) mutable {
                                 // Nothing means that no dialog appeared, which is an error. A
                                 // cancelled dialog arrives as a JSON null and takes the resolve
                                 // below.
                                 if (!picked)
                                   return answer.reject("The file dialog cannot be shown.");
                                 answer.resolve(std::move(*picked));
                               });
  }
  // Tested before the text argument, so an unknown dialog is reported as such and not as a bad
  // argument.
  if (which != "message" && which != "ask" && which != "confirm")
    return answer.reject(not_available("dialog." + std::string(which)));
  auto text = text_arg(args, "text");
  if (!text)
    return answer.reject("Invalid arguments for the shell service 'dialog." + std::string(which) +
                         "': the key 'text' must be a string.");
  auto kind = text_arg(args, "kind").value_or("info");
  const bool message = which == "message";
  // A warning or error kind sets the icon for all three dialogs. Any other kind, even an unknown
  // one, falls back by dialog: "ask" with kind "info" shows the question icon and Yes/No buttons.
  MessageRequest request{.text = std::move(*text),
                         .title = std::move(title),
                         .icon = kind == "warning" ? MessageIcon::warning
                                 : kind == "error" ? MessageIcon::error
                                 : message         ? MessageIcon::info
                                                   : MessageIcon::question,
                         .buttons = message          ? MessageButtons::ok
                                    : which == "ask" ? MessageButtons::yes_no
                                                     : MessageButtons::ok_cancel};
  // A plain message has one button, so its result carries nothing and becomes null; the other two
  // pass on the button as a boolean.
  backend.message_box(request, [answer = std::move(answer), message](bool affirmative) mutable {
    if (message) return answer.resolve(nullptr);
    answer.resolve(affirmative);
  });
}

// Checks in a fixed order: the service's name, the type of its argument, then the rule for that
// service.
void opener(ServiceBackend& backend, std::string_view which, const Json& args, Answer answer) {
  if (which != "open_url" && which != "open_path" && which != "reveal_item")
    return answer.reject(not_available("opener." + std::string(which)));
  const char* key = which == "open_url" ? "url" : "path";
  auto value = text_arg(args, key);
  if (!value)
    return answer.reject("Invalid arguments for the shell service 'opener." + std::string(which) +
                         "': the key '" + key + "' must be a string.");
  if (which == "open_url") {
    if (!opener_allows_url(*value))
      return answer.reject("The opener does not open '" + *value +
                           "': only mailto:, tel:, http:// and https:// addresses are allowed.");
    return backend.open_url(*value, answer_opened(std::move(answer)));
  }
  // The converted path serves the checks only; the backend gets the UTF-8 text as the page sent
  // it.
  const LocalPath local{platform::path_from_utf8(*value)};
  if (which == "open_path") {
    // Only folders: opening a file with its default handler would run whatever it is.
    if (!local.folder())
      return answer.reject("Only an existing folder can be opened: '" + *value + "'.");
    return backend.open_folder(*value, answer_opened(std::move(answer)));
  }
  if (!local.exists()) return answer.reject("There is nothing to show at '" + *value + "'.");
  backend.reveal(*value, answer_opened(std::move(answer)));
}

// Both texts must be strings, though they may be empty. The page learns from the boolean whether a
// notification appeared; a suppressed one is an ordinary false, not an error.
void notify(ServiceBackend& backend, const Json& args, Answer answer) {
  auto title = text_arg(args, "title");
  auto body = text_arg(args, "body");
  if (!title || !body)
    return answer.reject("Invalid arguments for the shell service 'notification.notify'.");
  // Only while the window is not the active one: the page is in view otherwise.
  if (backend.window_active()) return answer.resolve(false);
  backend.notify(*title, *body,
                 [answer = std::move(answer)](bool shown) mutable { answer.resolve(shown); });
}

void user_folder(ServiceBackend& backend, const Json& args, Answer answer) {
  auto which = text_arg(args, "dir");
  if (!which) return answer.reject("Invalid arguments for the shell service 'path.dir'.");
  std::optional<std::string> dir;
  if (*which == "resource") {
    if (auto resources = platform::resource_dir()) dir = platform::path_to_utf8(*resources);
  } else if (std::ranges::find(user_folders, *which) != user_folders.end()) {
    dir = backend.user_folder(*which);
  }
  if (dir) return answer.resolve(std::move(*dir));
  // Reached both by a name outside the list and by a listed folder that this system lacks.
  answer.reject("The folder '" + *which + "' is not known on this system.");
}

}  // namespace

bool opener_allows_url(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.starts_with(prefix)) return true;
  return false;
}

void run_service(ServiceBackend& backend, std::string_view name, const Json& args, Answer answer) {
  // "dialog.open" with the prefix "dialog." gives "open". The result is a view into name, so it
  // must not be kept after the call.
  auto rest = [name](std::string_view prefix) {
    return name.starts_with(prefix) ? std::optional(name.substr(prefix.size())) : std::nullopt;
  };
  if (auto query = rest("window.")) {
    if (auto value = backend.window_query(*query)) return answer.resolve(std::move(*value));
    return answer.reject("The window query '" + std::string(*query) + "' is not available.");
  }
  if (auto which = rest("dialog.")) return dialog(backend, *which, args, std::move(answer));
  if (auto which = rest("opener.")) return opener(backend, *which, args, std::move(answer));
  if (name == "notification.notify") return notify(backend, args, std::move(answer));
  if (name == "path.dir") return user_folder(backend, args, std::move(answer));
  answer.reject(not_available(name));
}

// Applies the same address rule as the page's opener. No page call waits for the outcome, hence
// the empty callback.
void open_followed_link(ServiceBackend& backend, std::string_view url) {
  if (opener_allows_url(url))
    backend.open_url(std::string(url), [](std::expected<void, std::string>) {});
}

}  // namespace tolvane::shell
