#pragma once
// The shell services the page is granted (window queries, named folders, dialogs, the opener and
// notifications), alike on every system: which service a name means, reading its arguments, the
// opener's rules and every answer's text. A backend only makes the system calls, so a rule or a
// sentence cannot drift apart between the systems.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/app.h"

namespace tolvane::shell {

// The opener's rule for web addresses: only mailto:, tel:, http:// and https:// (as written, in
// lower case). Anything else could start a program through a scheme handler.
bool opener_allows_url(std::string_view url);

struct FileDialogRequest {
  bool save = false;       // dialog.save; dialog.open otherwise
  bool directory = false;  // a folder picker (open only)
  bool multiple = false;   // several items may be chosen (open only)
  std::optional<std::string> title;
  // A folder to start in; for save, a file name in the folder to start in also works.
  std::optional<std::string> default_path;
};

enum class MessageIcon { info, question, warning, error };
enum class MessageButtons { ok, yes_no, ok_cancel };

struct MessageRequest {
  std::string text;
  std::optional<std::string> title;
  MessageIcon icon = MessageIcon::info;
  MessageButtons buttons = MessageButtons::ok;
};

// The system calls behind the services. Called on the UI thread; each callback is called once,
// on the UI thread, possibly later.
class ServiceBackend {
 public:
  using Opened = OpenedCallback;
  // The chosen path, a list of paths (multiple), null when cancelled; nothing when no dialog
  // could be shown at all.
  using Picked = std::move_only_function<void(std::optional<Json>)>;

  virtual ~ServiceBackend() = default;

  // A window query or one of the two window actions ("title", "toggle_maximize", ...); nothing
  // when this system does not know the name.
  virtual std::optional<Json> window_query(std::string_view query) = 0;
  virtual void file_dialog(const FileDialogRequest& request, Picked done) = 0;
  // done gets whether Yes or OK was pressed.
  virtual void message_box(const MessageRequest& request,
                           std::move_only_function<void(bool)> done) = 0;
  // The address was allowed by opener_allows_url.
  virtual void open_url(const std::string& url, Opened done) = 0;
  // An existing folder given by its absolute path, in the file manager.
  virtual void open_folder(const std::string& path, Opened done) = 0;
  // An existing file given by its absolute path, with the system's default program for it. The
  // page's opener never reaches it (it opens folders only); the Open command does, after its
  // checks.
  virtual void open_file(const std::string& path, Opened done) = 0;
  // An existing item given by its absolute path, shown selected in its folder.
  virtual void reveal(const std::string& path, Opened done) = 0;
  // One of home, download, desktop, document, picture, video and audio; nothing when the system
  // has no such folder.
  virtual std::optional<std::string> user_folder(std::string_view which) = 0;
  // Whether the window is the active one, the one the user is working in.
  virtual bool window_active() = 0;
  // done gets whether a notification was shown. Called only while the window is not active.
  virtual void notify(const std::string& title, const std::string& body,
                      std::move_only_function<void(bool)> done) = 0;
};

// UI thread: carries out the granted shell service name ("window.theme", "dialog.open", ...)
// with its argument object, answering once.
void run_service(ServiceBackend& backend, std::string_view name, const Json& args, Answer answer);

// A web address the user followed out of the page: opened in the browser when the opener allows
// it; otherwise, or when it fails, nothing happens.
void open_followed_link(ServiceBackend& backend, std::string_view url);

}  // namespace tolvane::shell
