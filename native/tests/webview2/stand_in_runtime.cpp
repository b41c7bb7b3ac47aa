// A stand-in for the web-view runtime's EmbeddedBrowserWebView.dll, for the tests under Wine:
// just enough of the environment, the controller and the web view to drive the real host, with
// a scripted page in place of a browser. It records what the host does (the injected script, the
// resource filter, the files it serves, the answers and event batches it sends, what it allows
// and refuses) in a report file named by TOLVANE_STAND_IN_REPORT, then closes the window.
#include <windows.h>

#include <shellapi.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/webview2/com.h"
#include "platform/webview2/window_messages.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

using namespace tolvane::platform::webview2;
using Json = nlohmann::json;

namespace {

constexpr GUID iid_unknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// An id made up for check_handler, which expects a handler to refuse it.
constexpr GUID iid_other{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// The first call measures and the second converts. Lengths are passed explicitly, so no terminator
// is counted and zeros inside the text survive; an empty view returns early because the API treats
// a length of 0 as an error.
std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}
// Strings handed out through COM must come from CoTaskMemAlloc, since the receiver frees them with
// CoTaskMemFree. The extra element holds the terminator, which a string view does not have.
LPWSTR co_string(std::wstring_view s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  std::copy(s.begin(), s.end(), p);
  p[s.size()] = 0;
  return p;
}

// The report, one line per fact. What happens after it is written (objects released as the
// window goes) is added to the file.
std::vector<std::string> report;
// Switches note() from collecting lines in memory to appending them to the file.
bool report_written = false;
void note(std::string line) {
  if (!report_written) return report.push_back(std::move(line));
  std::ofstream(getenv("TOLVANE_STAND_IN_REPORT"), std::ios::binary | std::ios::app)
      << line << "\n";
}

// What the page does, by TOLVANE_STAND_IN_SCENARIO: by default the whole tour below; "shell"
// the notifications and the close question; "destroy" and "quit" end the window or its loop
// without a close.
std::string scenario() {
  const char* name = getenv("TOLVANE_STAND_IN_SCENARIO");
  return name ? name : "";
}

// Opening the file this way empties it, and the flag is set only after the close, so later notes
// append behind complete contents. Each path through the scenarios calls this before it ends the
// window or the loop, because releases noted during the teardown would otherwise stay in memory.
void write_report() {
  std::ofstream out(getenv("TOLVANE_STAND_IN_REPORT"), std::ios::binary);
  for (auto& line : report) out << line << "\n";
  out.close();
  report_written = true;
}

// Environments the host has asked for: a second one follows a simulated browser-process failure.
int environments = 0;

// Lets go of a host handler and notes how many references the host itself still holds.
template <class H>
void release_handler(H*& handler, const char* name) {
  // A null slot is a handler that was never registered or was already let go, and leaves no line
  // in the report.
  if (!handler) return;
  note(std::string("handler_left ") + name + " " + std::to_string(handler->Release()));
  handler = nullptr;
}

// Work for the host's message loop, as the runtime's callbacks arrive: later, on the UI thread.
std::vector<std::function<void()>> queued;
// A timer repeats until it is killed, so it goes first. The queue is moved out before anything
// runs: work queued by a callback waits for another turn, and a message loop nested inside a
// callback cannot run the same work twice. When several timers are pending, the first to fire
// takes all the work and the others find an empty queue.
void CALLBACK run_queued(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto work = std::move(queued);
  queued.clear();
  for (auto& w : work) w();
}
// With no window and an id of 0, SetTimer makes a new timer on this thread each time. Its callback
// runs when the host's loop dispatches the timer message, so nothing queued here runs before the
// current call has returned to that loop or to a nested one.
void later(std::function<void()> work) {
  queued.push_back(std::move(work));
  SetTimer(nullptr, 0, 1, run_queued);
}

// Reference counting shared by the COM objects below. The count starts at 1, which belongs to
// whoever wrote new; handing the pointer out as a result passes that reference on, and a caller
// that keeps nothing must Release it. The counter is a plain integer, so the objects are to be
// used on the UI thread alone.
template <class I>
class Object : public I {
 public:
  // The newer interface the object also answers for (its own declaration derives from the older).
  explicit Object(const GUID* newer = nullptr) : newer_(newer) {}
  // Answers for IUnknown and for the one newer interface given to the constructor, with a
  // reference added for the caller. For any other id it clears the pointer and returns
  // E_NOINTERFACE, the same rule check_handler holds the host's handlers to.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, iid_unknown) || (newer_ && IsEqualGUID(riid, *newer_))) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  // Release deletes through this base, so the destructor has to be virtual for View, Controller
  // and the argument classes to give back the references they hold.
  virtual ~Object() = default;

 private:
  const GUID* newer_;
  ULONG refs_ = 1;
};

// Fills a numbered place in the interface with a method that answers E_NOTIMPL. Without an
// override for each place the class would stay abstract; a real implementation takes the place of
// its SLOT.
#define SLOT(n) \
  HRESULT STDMETHODCALLTYPE slot_##n() override { return E_NOTIMPL; }

// Whether a host handler answers QueryInterface as COM requires.
template <class H>
void check_handler(H* handler, const GUID& iid, const char* name) {
  // Asks for the handler's own interface first and gives back the reference that a successful
  // query added, so the check leaves the count as it was.
  void* p = nullptr;
  bool own = SUCCEEDED(handler->QueryInterface(iid, &p)) && p;
  if (p) static_cast<IUnknown*>(p)->Release();
  // A non-null start value shows whether the handler itself clears the pointer when it refuses;
  // starting from null would prove nothing.
  p = reinterpret_cast<void*>(1);
  bool other = handler->QueryInterface(iid_other, &p) == E_NOINTERFACE && p == nullptr;
  note(std::string("handler ") + name + " " + (own && other ? "ok" : "bad"));
}

// Keeps no state: a setting the host changes becomes one line in the report, and get_Settings
// makes a new object for each call.
class Settings final : public Object<ICoreWebView2Settings3> {
 public:
  Settings() : Object(&iid_settings3) {}
  // clang-format off
  SLOT(3) SLOT(4) SLOT(5) SLOT(7) SLOT(8) SLOT(9) SLOT(11) SLOT(13) SLOT(14) SLOT(15) SLOT(16) SLOT(17)
  SLOT(19) SLOT(20) SLOT(21) SLOT(22) SLOT(23)
      // clang-format on
      HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return set("browser_accelerator_keys", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
    return set("web_message", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("status_bar", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("dev_tools", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override {
    return set("zoom_control", v);
  }

 private:
  HRESULT set(const char* name, BOOL v) {
    note(std::string("setting ") + name + " " + (v ? "1" : "0"));
    return S_OK;
  }
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

// Filled by Environment::CreateWebResourceResponse and read back by View::play once the host has
// attached it to a request.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  int status = 0;
  std::string headers, body;
};

// Carries one request to the host's resource handler. If response is still null after the handler
// ran, the host left the address unanswered, and play reports it as none.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri) : uri_(std::move(uri)) {}
  ~ResourceArgs() override {
    if (response) response->Release();
  }
  // clang-format off
  SLOT(4)
  // clang-format on
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = new Request(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    // The new response is referenced before the old one is released, so setting the same object
    // again cannot destroy it in between.
    r->AddRef();
    if (response) response->Release();
    // The downcast holds because the responses the host can make come from this library's
    // CreateWebResourceResponse.
    response = static_cast<Response*>(r);
    return S_OK;
  }
  Response* response = nullptr;

 private:
  std::wstring uri_;
};

// One message from the page, with the address it claims to come from. is_string tells whether the
// page posted a string or some other value, which decides which of the two getters yields the
// text.
class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text, bool is_string)
      : source_(std::move(source)), text_(std::move(text)), is_string_(is_string) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
    *v = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
    *v = co_string(is_string_ ? L"\"\"" : text_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
    // The real interface also fails with E_INVALIDARG for a message that is no string; call 7 in
    // play takes this path.
    if (!is_string_) {
      *v = nullptr;
      return E_INVALIDARG;
    }
    *v = co_string(text_);
    return S_OK;
  }

 private:
  std::wstring source_, text_;
  bool is_string_;
};

// The host's verdict is left in cancel, which starts as FALSE, so a handler that does nothing lets
// the navigation pass.
class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  // clang-format off
  SLOT(5) SLOT(6) SLOT(7)
      // clang-format on
      HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v;
    return S_OK;
  }
  BOOL cancel = FALSE;

 private:
  std::wstring uri_;
  bool user_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  // clang-format off
  SLOT(4) SLOT(5) SLOT(7)
      // clang-format on
      HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user_;
    return S_OK;
  }
  BOOL handled = FALSE;

 private:
  std::wstring uri_;
  bool user_;
};

class MenuItem final : public Object<ICoreWebView2ContextMenuItem> {
 public:
  explicit MenuItem(std::wstring name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* v) override {
    *v = co_string(name_);
    return S_OK;
  }

 private:
  std::wstring name_;
};

class MenuItems final : public Object<ICoreWebView2ContextMenuItemCollection> {
 public:
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* n) override {
    *n = static_cast<UINT32>(names.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i,
                                            ICoreWebView2ContextMenuItem** item) override {
    if (i >= names.size()) return E_INVALIDARG;
    *item = new MenuItem(names[i]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 i) override {
    if (i >= names.size()) return E_INVALIDARG;
    // Later entries move down by one: after index 0 is removed from back, reload, undo, reload is
    // at 0. Whoever walks the collection while removing must go backwards or stay at the same
    // index.
    names.erase(names.begin() + i);
    return S_OK;
  }
  std::vector<std::wstring> names;
};

class MenuTarget final : public Object<ICoreWebView2ContextMenuTarget> {
 public:
  explicit MenuTarget(bool editable) : editable_(editable) {}
  // clang-format off
  SLOT(3)
  // clang-format on
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* v) override {
    *v = editable_;
    return S_OK;
  }

 private:
  bool editable_;
};

// The handler edits items in place, so what is left in it afterwards is the menu the user would
// see; check_menu_and_window reads it before releasing the arguments.
class MenuArgs final : public Object<ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  explicit MenuArgs(bool editable) : editable_(editable) {
    // What the runtime offers in a text field, and more.
    items->names = {L"back",  L"reload",    L"undo",  L"cut",           L"copy",
                    L"paste", L"selectAll", L"print", L"inspectElement"};
  }
  // Gives back only the reference this object owns; a collection the host still holds stays alive.
  ~MenuArgs() override { items->Release(); }
  // clang-format off
  SLOT(5) SLOT(6) SLOT(7)
      // clang-format on
      HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** v) override {
    items->AddRef();
    *v = items;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** v) override {
    *v = new MenuTarget(editable_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v;
    return S_OK;
  }
  MenuItems* items = new MenuItems;
  BOOL handled = FALSE;

 private:
  bool editable_;
};

class FailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailedArgs(ProcessFailedKind kind = browser_process_exited) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  ProcessFailedKind kind_;
};

class Environment;

// The scripted page. The host registers its handlers and then calls Navigate, which queues the
// scenario; the scenario posts calls to message_ and the host's replies come back through
// ExecuteScript, where they are counted. Steps that need replies go on through later(), since the
// host can only answer once its loop runs again. The controller owns the first reference to the
// view, and the host may hold more.
class View final : public Object<ICoreWebView2_11> {
 public:
  explicit View(Environment* environment) : Object(&iid_webview_11), environment_(environment) {}
  // Runs when the last reference goes, usually after the report was written, so these lines are
  // appended to the file. The number tells the first view's release from that of the one made
  // after the browser failure.
  ~View() override {
    release_handler(navigation_, "navigation_starting");
    release_handler(frame_navigation_, "frame_navigation_starting");
    release_handler(message_, "web_message_received");
    release_handler(new_window_, "new_window_requested");
    release_handler(resource_, "web_resource_requested");
    release_handler(completed_, "navigation_completed");
    release_handler(failed_, "process_failed");
    release_handler(menu_, "context_menu_requested");
    for (auto*& h : swallowed_) release_handler(h, "execute_script_unanswered");
    note("released view " + std::to_string(number_));
  }
  // clang-format off
  SLOT(4) SLOT(6) SLOT(8) SLOT(9) SLOT(10) SLOT(11) SLOT(12) SLOT(13) SLOT(14) SLOT(16) SLOT(18)
  SLOT(19) SLOT(20) SLOT(21) SLOT(22) SLOT(23) SLOT(24) SLOT(26) SLOT(28) SLOT(30) SLOT(32)
  SLOT(33) SLOT(35) SLOT(36) SLOT(37) SLOT(38) SLOT(39) SLOT(40) SLOT(41) SLOT(42) SLOT(43)
  SLOT(45) SLOT(46) SLOT(47) SLOT(48) SLOT(49) SLOT(50) SLOT(51) SLOT(52) SLOT(53) SLOT(54)
  SLOT(56) SLOT(58) SLOT(59) SLOT(60) SLOT(61) SLOT(62) SLOT(63) SLOT(64) SLOT(65) SLOT(66)
  SLOT(67) SLOT(68) SLOT(69) SLOT(70) SLOT(71) SLOT(72) SLOT(73) SLOT(74) SLOT(75) SLOT(76)
  SLOT(77) SLOT(78) SLOT(79) SLOT(80) SLOT(81) SLOT(82) SLOT(83) SLOT(84) SLOT(85) SLOT(86)
  SLOT(87) SLOT(88) SLOT(89) SLOT(90) SLOT(91) SLOT(92) SLOT(93) SLOT(94) SLOT(95) SLOT(96)
  SLOT(97) SLOT(98) SLOT(99)
      // clang-format on
      HRESULT STDMETHODCALLTYPE
      add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* h,
                               Token* t) override {
    return keep(menu_, h, t, "context_menu_requested");
  }

  // The new object's first reference goes to the host, which must release it.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** s) override {
    *s = new Settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   Token* t) override {
    return keep(navigation_, h, t, "navigation_starting");
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    Token* t) override {
    return keep(completed_, h, t, "navigation_completed");
  }
  HRESULT STDMETHODCALLTYPE
  add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, Token* t) override {
    return keep(frame_navigation_, h, t, "frame_navigation_starting");
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              Token* t) override {
    return keep(failed_, h, t, "process_failed");
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    // Kept because read_secret later takes the secret from this text, and play looks in it for the
    // call that posts messages.
    script_ = narrow(script);
    note("script_added " + std::to_string(script_.size()));
    if (h) {
      h->AddRef();
      // The extra reference taken above keeps the handler alive until this runs, even if the host
      // drops its own on return.
      later([h] {
        h->Invoke(S_OK, L"script-1");
        // The captured pointer is const inside the lambda, while release_handler sets the pointer
        // it is given to null, so it gets a copy.
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done = h;
        release_handler(done, "add_script_completed");
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* h) override;
  HRESULT STDMETHODCALLTYPE Reload() override {
    // Only counted: no navigation follows, and play_renderer reports the total after each stage.
    ++reloads_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   Token* t) override {
    return keep(message_, h, t, "web_message_received");
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   Token* t) override {
    return keep(new_window_, h, t, "new_window_requested");
  }
  HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h, Token* t) override {
    return keep(resource_, h, t, "web_resource_requested");
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, ResourceContext c) override {
    // One line per filter: the pattern and the number of the resource context.
    note("filter " + narrow(uri) + " " + std::to_string(static_cast<int>(c)));
    return S_OK;
  }

  void play();
  void play_again();
  void play_shell();
  void play_renderer();
  void fail_renderer(ProcessFailedKind kind);
  int reloads_ = 0;
  // Taken from the global count when the view is made, so it is 1 for the first environment's view
  // and 2 for the one after the failure. Navigate chooses between play and play_again by it.
  int number_ = environments;

 private:
  template <class H>
  HRESULT keep(H*& slot, H* handler, Token* token, const char* name);
  // Calls the host's handler directly, so it has returned when post returns, though its answer may
  // come later. The arguments are released at once; a handler that needs them longer must take its
  // own reference.
  void post(const std::wstring& source, const std::string& text, bool is_string = true) {
    auto* args = new MessageArgs(source, widen(text), is_string);
    message_->Invoke(this, args);
    args->Release();
  }
  void finish();
  void check_menu_and_window();
  void fail_browser();
  void close_window();
  void read_secret();
  void notify(long long id, Json args);
  // Waits, in turns of the host's loop, until the calls are answered and no batch is in the page.
  void after_answers(std::vector<long long> ids, std::function<void()> then, int round = 0);
  void notify_behind_another_window();
  void close_twice();

  // Not counted: the view only looks through it for the controller's bounds, and the host must
  // still hold the environment at that moment.
  Environment* environment_;
  std::string script_;
  std::wstring origin_;
  ICoreWebView2NavigationStartingEventHandler* navigation_ = nullptr;
  ICoreWebView2NavigationStartingEventHandler* frame_navigation_ = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* message_ = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* new_window_ = nullptr;
  ICoreWebView2WebResourceRequestedEventHandler* resource_ = nullptr;
  ICoreWebView2NavigationCompletedEventHandler* completed_ = nullptr;
  ICoreWebView2ProcessFailedEventHandler* failed_ = nullptr;
  ICoreWebView2ContextMenuRequestedEventHandler* menu_ = nullptr;
  // Batches whose completion never comes: this view's browser process is about to end.
  bool swallow_ = false;
  // May hold null entries, for scripts run without a completion handler; release_handler skips
  // those.
  std::vector<ICoreWebView2ExecuteScriptCompletedHandler*> swallowed_;
  std::string secret_;
  int in_flight_ = 0, max_in_flight_ = 0;
  std::size_t answers_expected_ = 0;
  // Answers per call id. A count above 1 means a call was answered more than once, and the map's
  // size is the number of calls answered at all.
  std::map<long long, int> answer_count_;
  int waited_ = 0;

 public:
  HWND hwnd = nullptr;
};

template <class H>
HRESULT View::keep(H*& slot, H* handler, Token* token, const char* name) {
  // This reference is given back in the destructor, where the count left on the handler is noted.
  handler->AddRef();
  slot = handler;
  token->value = 3;
  (void)name;
  return S_OK;
}

// Owns the reference the view was created with. It notes what the host sets on it; the bounds are
// the exception, kept as a value because play compares them with the window later.
class Controller final : public Object<ICoreWebView2Controller2> {
 public:
  explicit Controller(View* view) : Object(&iid_controller2), view_(view) {}
  ~Controller() override {
    // Noted before the release below, which may destroy the view the number is read from.
    note("released controller " + std::to_string(view_->number_));
    view_->Release();
  }
  // clang-format off
  SLOT(3) SLOT(5) SLOT(7) SLOT(9) SLOT(10) SLOT(11) SLOT(13) SLOT(14) SLOT(15) SLOT(16)
  SLOT(17) SLOT(18) SLOT(19) SLOT(20) SLOT(21) SLOT(22) SLOT(26)
      // clang-format on
      HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color c) override {
    char text[16];
    // The longest text, such as #ffffff 255, takes 11 characters and a terminator, so 16 are
    // enough.
    std::snprintf(text, sizeof text, "#%02x%02x%02x %u", c.r, c.g, c.b, c.a);
    note(std::string("background ") + text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    note(std::string("visible ") + (v ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override {
    char text[32];
    std::snprintf(text, sizeof text, "%g", factor);
    note(std::string("zoom ") + text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason) override {
    note("move_focus " + std::to_string(view_->number_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    note("controller_closed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
    // The controller keeps its own reference, so the host needs one more for the pointer it
    // receives.
    view_->AddRef();
    *v = view_;
    return S_OK;
  }
  RECT bounds{};

 private:
  View* view_;
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  ~Environment() override { note("released environment " + std::to_string(number_)); }
  int number_ = environments;
  // Answers asynchronously, like the real runtime: the objects are made now, but the host hears of
  // them in a later turn of its loop. The environment itself is not referenced for that time, so
  // the host has to keep it alive until the handler has been called.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    check_handler(h, iid_controller_completed, "controller_completed");
    auto* view = new View(this);
    view->hwnd = parent;
    controller = new Controller(view);
    h->AddRef();
    later([this, h] {
      h->Invoke(S_OK, controller);
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done = h;
      release_handler(done, "controller_completed");
      // Leaves the host as the owner; the pointer stays in the member without a reference, and is
      // valid as long as the host keeps the controller.
      controller->Release();  // the host holds it now
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    auto* r = new Response;
    r->status = status;
    r->headers = narrow(headers ? headers : L"");
    if (content) {
      char buffer[65536];
      ULONG got = 0;
      // At the end of a stream Read may return S_OK or S_FALSE, which both count as success, so it
      // is the zero length that ends the loop.
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
        r->body.append(buffer, got);
    }
    *out = r;
    return S_OK;
  }
  Controller* controller = nullptr;
};

HRESULT View::Navigate(LPCWSTR uri) {
  std::wstring target = uri;
  note("navigate " + narrow(target));
  origin_ = target.substr(0, target.find(L'/', target.find(L"//") + 2) + 1);
  // The target is captured by value, since the caller's string need not outlive this call. The
  // host sees Navigate return before its navigation handler is called.
  later([this, target] {
    auto* args = new NavigationArgs(target, false);
    navigation_->Invoke(this, args);
    note(std::string("start_page cancel ") + (args->cancel ? "1" : "0"));
    args->Release();
    if (scenario() == "shell") {
      play_shell();
    } else if (scenario() == "renderer") {
      play_renderer();
    } else if (scenario() == "destroy" || scenario() == "quit") {
      // Written first, because neither of the two endings below comes back to the script to do it.
      write_report();
      if (scenario() == "destroy") {
        // Ends the window without a WM_CLOSE, so a question asked on closing has no chance to come
        // up.
        DestroyWindow(hwnd);
      } else {
        // Ends the message loop while the window still exists.
        PostQuitMessage(0);
      }
    } else if (number_ == 1) {
      play();
    } else {
      play_again();
    }
  });
  return S_OK;
}

// Receives the batches the host sends to the page. Each one is unpacked, its answers counted and
// its events noted, and its completion is delivered in a later turn; until then it counts as in
// flight. With swallow_ set, the batch is kept unanswered and not even read.
HRESULT View::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* h) {
  if (swallow_) {
    if (h) h->AddRef();
    swallowed_.push_back(h);
    // fail_browser waits for the entry just added before it reports the browser process as ended.
    note("batch_unanswered " + std::to_string(number_));
    return S_OK;
  }
  std::string text = narrow(script);
  ++in_flight_;
  // Stays at 1 if the host waits for each completion before it sends the next batch, and goes to 2
  // as soon as two overlap.
  max_in_flight_ = std::max(max_in_flight_, in_flight_);
  // receive('<JSON text with \\ and \' escaped>');
  auto open = text.find("('"), close = text.rfind("')");
  std::string json;
  if (open != std::string::npos && close != std::string::npos && close > open) {
    for (std::size_t i = open + 2; i < close; ++i) {
      // Drops the backslash and takes the next character as it is: \' becomes a quote, and two
      // backslashes followed by n become \n, which the JSON parser then reads as a line feed.
      if (text[i] == '\\' && i + 1 < close) ++i;
      json.push_back(text[i]);
    }
  }
  // Parses without exceptions: text that is no JSON gives a discarded value, which is not an array
  // and is reported as a batch of 0.
  Json batch = Json::parse(json, nullptr, false);
  note("batch " + std::to_string(batch.is_array() ? batch.size() : 0));
  if (batch.is_array()) {
    for (const Json& item : batch) {
      // An item that starts with 0 is an answer: call id, success flag, value. In an event the
      // second element is the name.
      if (item[0] == 0) {
        long long id = item[1].get<long long>();
        // Each answer is counted, but only the first for an id can be written out, and ids from
        // 100 to 1999 are left out so that the burst of 1500 calls does not fill the report.
        if (++answer_count_[id] == 1 && (id < 100 || id >= 2000))
          note("answer " + std::to_string(id) + " " + (item[2].get<bool>() ? "ok " : "error ") +
               item[3].dump());
      } else {
        note("event " + item[1].get<std::string>());
      }
    }
  }
  if (h) h->AddRef();
  later([this, h] {
    // Lowered before the handler is called, because the host may send its next batch from inside
    // Invoke; the other order would count two in flight where there is one.
    --in_flight_;
    if (h) {
      h->Invoke(S_OK, L"null");
      h->Release();  // the host's own reference went when ExecuteScript returned
    }
  });
  return S_OK;
}

// The default tour, run in a single turn of the loop: resources, navigations, calls and window
// sizes. Handlers called directly give their verdict at once, while answers to the calls arrive in
// later turns, which is why the last step is to queue finish().
void View::play() {
  // Every file in the page's folder, as the page would ask for it, and addresses of none.
  std::vector<std::wstring> paths{L""};
  // Under Wine, drive Z: is normally the root of the Unix file system, so the build's own folder
  // path works behind it.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string("Z:") + TOLVANE_PAGE_DIR)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".html" || ext == ".css" || ext == ".js"))
      paths.push_back(entry.path().filename().wstring());
  }
  std::ranges::sort(paths);
  // A query and a fragment on an existing file, a file that does not exist, and a path that climbs
  // out of the folder.
  paths.insert(paths.end(), {L"main.js?v=2#top", L"missing.js", L"../secret.txt"});
  for (const std::wstring& path : paths) {
    auto* args = new ResourceArgs(origin_ + path);
    resource_->Invoke(this, args);
    std::string name = narrow(path);
    if (!args->response) {
      note("resource " + name + " none");
    } else {
      std::string headers = args->response->headers;
      // Header lines are joined with bars so that the resource stays one line in the report.
      for (auto& c : headers)
        if (c == '\r' || c == '\n') c = '|';
      note("resource " + name + " " + std::to_string(args->response->status) + " " +
           std::to_string(args->response->body.size()) + " " + headers);
      // The body is saved beside the report for comparison, under the report's name plus the
      // file's, or .root for the bare origin. Names with a query or a slash are left out, as they
      // would not do as part of a file name.
      if (args->response->status == 200 && name.find_first_of("?/") == std::string::npos) {
        std::ofstream(
            std::string(getenv("TOLVANE_STAND_IN_REPORT")) + "." + (name.empty() ? "root" : name),
            std::ios::binary)
            << args->response->body;
      }
    }
    args->Release();
  }
  // Leaving the page: refused; nothing is opened that the opener would not open.
  auto navigate = [&](ICoreWebView2NavigationStartingEventHandler* handler, const wchar_t* uri,
                      bool user, const char* kind) {
    auto* args = new NavigationArgs(uri, user);
    handler->Invoke(this, args);
    // cancel is read after the handler has returned, so a refusal has to be decided within the
    // call.
    note(std::string(kind) + " " + narrow(uri) + " cancel " + (args->cancel ? "1" : "0"));
    args->Release();
  };
  navigate(navigation_, L"https://elsewhere.example/", false, "navigation");
  navigate(navigation_, L"file:///C:/windows/", true, "navigation");
  navigate(navigation_, (origin_ + L"index.html#again").c_str(), false, "navigation");
  navigate(frame_navigation_, L"https://frames.example/", false, "frame");
  navigate(frame_navigation_, (origin_ + L"index.html").c_str(), false, "frame");
  // The address is a script, not a page, and user_ is true, so the click alone does not explain a
  // refusal.
  auto* window_args = new NewWindowArgs(L"javascript:alert(1)", true);
  new_window_->Invoke(this, window_args);
  note(std::string("new_window handled ") + (window_args->handled ? "1" : "0"));
  window_args->Release();

  // The page's calls, with the secret the injected script carries.
  read_secret();
  const std::string& secret = secret_;
  note(std::string("script_posts ") +
       (script_.find("window.chrome.webview.postMessage(text)") != std::string::npos ? "1" : "0"));
  // Builds the text the page would post: secret, id, command and arguments. The secret is a
  // parameter so that call 5 can carry a wrong one.
  auto call = [&](long long id, const std::string& cmd, Json args, const std::string& s) {
    return Json{{"s", s}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
  };
  post(origin_ + L"index.html", call(1, "system_dark", Json::object(), secret));
  post(origin_ + L"index.html", call(2, "no_such_command", Json::object(), secret));
  post(origin_ + L"index.html", call(3, "shell:window.close", Json::object(), secret));
  post(origin_ + L"index.html", call(4, "shell:window.theme", Json::object(), secret));
  // This call and the three after it break one condition each: a wrong secret, a foreign source, a
  // message that is no string, and a text that is no JSON.
  post(origin_ + L"index.html", call(5, "system_dark", Json::object(), secret + "x"));
  post(L"https://elsewhere.example/", call(6, "system_dark", Json::object(), secret));
  post(origin_ + L"index.html", call(7, "system_dark", Json::object(), secret), false);
  post(origin_ + L"index.html", "not json at all");
  post(origin_ + L"index.html", call(8, "shell:window.inner_size", Json::object(), secret));
  post(origin_ + L"index.html",
       call(9, "shell:opener.open_url", Json{{"url", "file:///C:/windows/notepad.exe"}}, secret));
  post(origin_ + L"index.html", call(10, "shell:window.title", Json::object(), secret));
  // A burst in one turn of the loop: answered in batches, one batch in the page at a time.
  for (long long id = 100; id < 1600; ++id)
    post(origin_ + L"index.html", call(id, "shell:window.is_visible", Json::object(), secret));
  // The seven are calls 1 to 4 and 8 to 10. Calls 5, 6 and 7 are not counted on; if one were
  // answered, the answered line in the report would show more than 1507.
  answers_expected_ = 1500 + 7;

  // The window: its first size and the smallest it lets itself be made.
  RECT client{};
  GetClientRect(hwnd, &client);
  note("client " + std::to_string(client.right) + " " + std::to_string(client.bottom));
  wchar_t title[256] = {};
  GetWindowTextW(hwnd, title, 256);
  note("title " + narrow(title));
  MINMAXINFO limits{};
  // Sent straight to the window procedure, so the limits are filled in when the call returns.
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT frame{0, 0, 0, 0};
  // Starting from an empty client area, the rectangle grows to just the borders and the title bar.
  // Its width and height are taken off the smallest window size to get the smallest client size:
  // 416 with borders of 16 would be 400.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE, 0);
  note("min_client " + std::to_string(limits.ptMinTrackSize.x - (frame.right - frame.left)) + " " +
       std::to_string(limits.ptMinTrackSize.y - (frame.bottom - frame.top)));
  // Asks for an outer size of 200 by 150, so the next lines show whether the window held to its
  // minimum and whether the controller's bounds followed the client area.
  SetWindowPos(hwnd, nullptr, 0, 0, 200, 150, SWP_NOZORDER | SWP_NOMOVE);
  GetClientRect(hwnd, &client);
  note("shrunk_client " + std::to_string(client.right) + " " + std::to_string(client.bottom));
  RECT& b = environment_->controller->bounds;
  note("bounds " + std::to_string(b.right - b.left) + " " + std::to_string(b.bottom - b.top));
  later([this] { finish(); });
}

void View::finish() {
  // Until every answer is in, or five seconds have passed.
  if ((answer_count_.size() < answers_expected_ || in_flight_ > 0) && ++waited_ < 500) {
    // Waits a little and queues itself again instead of looping here: the answers need the host's
    // message loop, which a loop in this function would block. 500 rounds of 10 ms make the five
    // seconds, after which the report is written with whatever came.
    Sleep(10);
    return later([this] { finish(); });
  }
  int repeated = 0;
  // Adds 1 for each call with more than one answer, however many more there were.
  for (auto& [id, count] : answer_count_) repeated += count > 1;
  note("answered " + std::to_string(answer_count_.size()) + " repeated " +
       std::to_string(repeated));
  note("max_in_flight " + std::to_string(max_in_flight_));
  check_menu_and_window();
  fail_browser();
}

void View::check_menu_and_window() {
  // The context menu: none outside text fields; in one, its editing commands only.
  for (bool editable : {false, true}) {
    auto* args = new MenuArgs(editable);
    menu_->Invoke(this, args);
    std::string kept;
    // Joins the names the host did not remove, separated by commas.
    for (const auto& name : args->items->names) kept += (kept.empty() ? "" : ",") + narrow(name);
    note(std::string("context_menu ") + (editable ? "editable" : "plain") + " handled " +
         (args->handled ? "1" : "0") + " kept " + kept);
    args->Release();
  }
  // The window class: the application's icon in both sizes, and the page's background.
  note(std::string("icon big ") + (GetClassLongPtrW(hwnd, GCLP_HICON) ? "1" : "0") + " small " +
       (GetClassLongPtrW(hwnd, GCLP_HICONSM) ? "1" : "0"));
  LOGBRUSH brush{};
  // A class background may also be a system colour number instead of a brush; GetObjectW then
  // fails, and the report says none.
  auto handle = reinterpret_cast<HBRUSH>(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND));
  if (handle && GetObjectW(handle, sizeof brush, &brush) == sizeof brush &&
      brush.lbStyle == BS_SOLID) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", GetRValue(brush.lbColor),
                  GetGValue(brush.lbColor), GetBValue(brush.lbColor));
    note(std::string("class_background ") + text);
  } else {
    note("class_background none");
  }
}

// Starts the second half of the tour. If the host recovers, it asks for a new environment, whose
// view has number 2 and carries on in play_again.
void View::fail_browser() {
  // One more call, whose answer goes out in a batch this view never finishes; then the browser
  // process ends.
  swallow_ = true;
  // The answer to this call goes into the swallowed batch, which is never read, so id 2000 does
  // not show up among the answers.
  post(origin_ + L"index.html",
       Json{{"s", secret_}, {"id", 2000}, {"cmd", "system_dark"}, {"args", Json::object()}}.dump());
  // A step that queues itself until its condition holds. It lives on the heap because the queued
  // copies run after this method has returned.
  auto wait = std::make_shared<std::function<void(int)>>();
  *wait = [this, wait](int round) {
    if (swallowed_.empty() && round < 500) {
      Sleep(10);
      return later([wait, round] { (*wait)(round + 1); });
    }
    // The number is 1 if the host sent the batch in time, and 0 if the wait ran out after 500
    // rounds.
    note("browser_failed " + std::to_string(swallowed_.size()));
    auto* args = new FailedArgs;
    failed_->Invoke(this, args);
    args->Release();
  };
  later([wait] { (*wait)(0); });
}

void View::play_again() {
  // The new page answers, although the old one's last batch was never finished.
  read_secret();
  // Id 2001 lies above the silent range, so its answer is written out in full.
  post(origin_ + L"index.html",
       Json{{"s", secret_}, {"id", 2001}, {"cmd", "shell:window.title"}, {"args", Json::object()}}
           .dump());
  auto wait = std::make_shared<std::function<void(int)>>();
  *wait = [this, wait](int round) {
    // Also waits for the last completion, so the window is not closed with a batch still in the
    // page.
    if ((!answer_count_.contains(2001) || in_flight_ > 0) && round < 500) {
      Sleep(10);
      return later([wait, round] { (*wait)(round + 1); });
    }
    close_window();
  };
  later([wait] { (*wait)(0); });
}

// The handler runs inside this call; whatever the host does on the spot has happened when it
// returns.
void View::fail_renderer(ProcessFailedKind kind) {
  auto* args = new FailedArgs(kind);
  failed_->Invoke(this, args);
  args->Release();
}

// Whether this process shows a dialog box (a message box or a task dialog) now.
bool dialog_shown() {
  bool shown = false;
  EnumWindows(
      [](HWND w, LPARAM found) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        // #32770 is the window class Windows gives its dialog boxes. The process id is compared as
        // well, since EnumWindows goes through the windows of all programs.
        if (pid == GetCurrentProcessId() && IsWindowVisible(w) &&
            std::wstring_view(cls) == L"#32770")
          *reinterpret_cast<bool*>(found) = true;
        // Returning TRUE keeps the enumeration going; the result travels through the pointer in
        // found.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&shown));
  return shown;
}

// The page stops answering: the runtime says so twice in a row, as it does every few seconds,
// and the user is asked once; then the page's process dies three times within a minute.
void View::play_renderer() {
  fail_renderer(render_process_unresponsive);
  fail_renderer(render_process_unresponsive);
  // Step by step, each once the one before has had its effect (or 5 s have passed).
  auto steps =
      std::make_shared<std::vector<std::pair<std::function<bool()>, std::function<void()>>>>();
  // Does nothing but wait for the box to appear. Without it, the next step's condition, no box on
  // screen, would already hold before the question came up.
  steps->push_back({[] { return dialog_shown(); }, [] {}});
  steps->push_back({[] { return !dialog_shown(); },
                    [this] {
                      // Read after the box has gone, so it shows what the answer to the question
                      // led to.
                      note("hang_reloads " + std::to_string(reloads_));
                      // Three exits in direct succession, with no turn of the loop between them.
                      for (int i = 0; i < 3; ++i) fail_renderer(render_process_exited);
                    }});
  steps->push_back({[] { return dialog_shown(); }, [] {}});
  steps->push_back({[] { return !dialog_shown(); },
                    [this] {
                      note("crash_reloads " + std::to_string(reloads_));
                      close_window();
                    }});
  auto next = std::make_shared<std::function<void(std::size_t, int)>>();
  *next = [steps, next](std::size_t step, int round) {
    if (step == steps->size()) return;
    auto& [ready, then] = (*steps)[step];
    // A condition that never comes true holds a step up for 500 rounds, about five seconds; then
    // the step runs anyway, so the report still gets written.
    if (!ready() && round < 500) {
      Sleep(10);
      return later([next, step, round] { (*next)(step, round + 1); });
    }
    then();
    // Each step starts again at round 0 and has the full waiting time to itself.
    later([next, step] { (*next)(step + 1, 0); });
  };
  later([next] { (*next)(0, 0); });
}

void View::close_window() {
  write_report();
  // Posted, not sent: the close is handled after the running callback has finished, so the view is
  // not torn down beneath it.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

void View::read_secret() {
  // The marker is 15 characters long, hence the 15 below. What stands between it and the next
  // semicolon is parsed as a JSON string, so const SECRET = "abc"; gives abc. The secret itself
  // must not contain a semicolon, and without the marker secret_ stays as it was.
  auto at = script_.find("const SECRET = ");
  if (at == std::string::npos) return;
  auto end = script_.find(';', at);
  secret_ = Json::parse(script_.substr(at + 15, end - at - 15), nullptr, false).get<std::string>();
}

void View::notify(long long id, Json args) {
  post(origin_ + L"index.html", Json{{"s", secret_},
                                     {"id", id},
                                     {"cmd", "shell:notification.notify"},
                                     {"args", std::move(args)}}
                                    .dump());
}

// Holds when no batch is in flight and each id has an answer. ids and then are copied into every
// queued round, so the caller's own may be gone by then. After 500 rounds it goes on regardless,
// and a missing answer shows as a missing line.
void View::after_answers(std::vector<long long> ids, std::function<void()> then, int round) {
  bool all = in_flight_ == 0;
  for (long long id : ids) all = all && answer_count_.contains(id);
  if (!all && round < 500) {
    Sleep(10);
    return later([this, ids, then, round] { after_answers(ids, then, round + 1); });
  }
  then();
}

// Whether the shell holds the host's tray icon: only an icon it has can be changed.
bool tray_icon_present(HWND hwnd) {
  // The shell finds an icon by its window and id, and NIM_MODIFY fails when there is none. A
  // successful check also sets the icon's tip text, since a change has to change something.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = tolvane::platform::webview2::tray_icon_id;
  data.uFlags = NIF_TIP;
  lstrcpynW(data.szTip, L"Tolvane", 64);
  return Shell_NotifyIconW(NIM_MODIFY, &data);
}

// Goes through the notification and closing scenario in a chain: each part queues or calls the
// next once its answers are in.
void View::play_shell() {
  read_secret();
  // The window in front: nothing is shown, the page is in view.
  SetForegroundWindow(hwnd);
  // Noted because the system may refuse a change of the foreground window; the lines after it mean
  // something only if this is 1.
  note(std::string("front_before ") + (GetForegroundWindow() == hwnd ? "1" : "0"));
  // Four argument shapes: a title that is a number, no body, a null body, and a proper title and
  // body.
  notify(3001, Json{{"title", 1}, {"body", "x"}});
  notify(3002, Json{{"title", "Done"}});
  notify(3003, Json{{"title", "Done"}, {"body", nullptr}});
  notify(3004, Json{{"title", "Done"}, {"body", "Finished"}});
  after_answers({3001, 3002, 3003, 3004}, [this] {
    note(std::string("tray_icon_while_in_front ") + (tray_icon_present(hwnd) ? "1" : "0"));
    notify_behind_another_window();
  });
}

void View::notify_behind_another_window() {
  // A plain visible window of the same process takes the foreground, which puts the host's window
  // behind it.
  HWND other = CreateWindowExW(0, L"STATIC", L"Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               40, 40, 300, 200, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  note(std::string("front_other ") + (GetForegroundWindow() == other ? "1" : "0"));
  // Longer than the balloon's fields, with a character outside the basic plane at the cut.
  std::string title(62, 'T');
  // A balloon title has room for 63 UTF-16 units and a terminator. After 62 letters the clapper
  // board takes units 63 and 64, so a cut by length alone would leave half of a surrogate pair.
  title += "\xF0\x9F\x8E\xAC and more";
  // The body's 300 characters exceed the 255 that its field can hold beside the terminator.
  notify(3005, Json{{"title", title}, {"body", std::string(300, 'b')}});
  after_answers({3005}, [this, other] {
    note(std::string("tray_icon ") + (tray_icon_present(hwnd) ? "1" : "0"));
    // Explorer starts again with an empty notification area and says so: the icon comes back.
    NOTIFYICONDATAW gone{};
    gone.cbSize = sizeof gone;
    gone.hWnd = hwnd;
    gone.uID = tolvane::platform::webview2::tray_icon_id;
    // Takes the icon away without the host's knowledge, as a restart of Explorer would.
    Shell_NotifyIconW(NIM_DELETE, &gone);
    const bool removed = !tray_icon_present(hwnd);
    // Explorer announces a new taskbar with this registered message. Sending it means the host has
    // handled it before the next line looks for the icon.
    SendMessageW(hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    note(std::string("explorer_restarted removed ") + (removed ? "1" : "0") + " tray_icon " +
         (tray_icon_present(hwnd) ? "1" : "0"));
    // A click on the balloon, as the shell reports it, while the window is minimized.
    ShowWindow(hwnd, SW_MINIMIZE);
    note(std::string("minimized ") + (IsIconic(hwnd) ? "1" : "0"));
    // The older form of the tray callback: the icon's id in wParam and the event in lParam.
    SendMessageW(hwnd, tolvane::platform::webview2::tray_message,
                 tolvane::platform::webview2::tray_icon_id, NIN_BALLOONUSERCLICK);
    note(std::string("after_click iconic ") + (IsIconic(hwnd) ? "1" : "0") + " front " +
         (GetForegroundWindow() == hwnd ? "1" : "0"));
    DestroyWindow(other);
    // Queued, so that the closing starts from a fresh turn of the loop.
    later([this] { close_twice(); });
  });
}

void View::close_twice() {
  // The test presses Esc in the first question and OK in the second.
  HWND window = hwnd;
  // Returns only when the host has handled the message, its question included, so the next line
  // shows the state after the answer.
  SendMessageW(window, WM_CLOSE, 0, 0);
  note(std::string("after_escape window ") + (IsWindow(window) ? "1" : "0"));
  // Has to come before the second close: the releases that follow it are then appended, and this
  // view may no longer exist afterwards to write anything.
  write_report();
  // The host lets go of this view as the window goes: nothing of it is touched after.
  SendMessageW(window, WM_CLOSE, 0, 0);
  // Uses the local copy of the handle and free functions only, because the view's members may be
  // gone.
  note(std::string("after_ok window ") + (IsWindow(window) ? "1" : "0") + " tray_icon " +
       (tray_icon_present(window) ? "1" : "0"));
}

}  // namespace

// The entry point through which the host gets an environment. It notes what it was given, checks
// the handler, and answers in a later turn of the loop; the S_OK returned here only says that the
// request was accepted.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Raised before anything is created, because Environment and View copy the number when they are
  // made.
  ++environments;
  note("environment " + std::to_string(environments));
  note("runtime_type " + std::to_string(runtime_type));
  note("user_data " + narrow(user_data_folder ? user_data_folder : L""));
  // The options as the runtime reads them: through their own interface.
  ICoreWebView2EnvironmentOptions* given = nullptr;
  if (options &&
      SUCCEEDED(
          options->QueryInterface(iid_environment_options, reinterpret_cast<void**>(&given))) &&
      given) {
    LPWSTR arguments = nullptr, target = nullptr;
    given->get_AdditionalBrowserArguments(&arguments);
    given->get_TargetCompatibleBrowserVersion(&target);
    note("options_arguments " + narrow(arguments ? arguments : L""));
    note("options_target " + narrow(target ? target : L""));
    // CoTaskMemFree accepts null, so a getter that left its string unset needs no extra check.
    CoTaskMemFree(arguments);
    CoTaskMemFree(target);
    given->Release();
  } else {
    note("options_arguments <no options>");
  }
  wchar_t background[32] = {};
  // The variable is read from the process's own environment; if it is not set, the buffer stays
  // empty and so does the value in the report.
  GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", background, 32);
  note("default_background " + narrow(background));
  check_handler(handler, iid_environment_completed, "environment_completed");
  if (scenario() == "environment_denied") {
    // As a runtime answers a user data folder it may not write to.
    handler->AddRef();
    later([handler] {
      // The failure arrives through the handler with no environment, while the call itself
      // succeeds, so the host has to check the result in its callback too.
      handler->Invoke(E_ACCESSDENIED, nullptr);
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done = handler;
      release_handler(done, "environment_completed");
    });
    return S_OK;
  }
  auto* environment = new Environment;
  // Keeps the handler alive until the queued call, since the host may drop its own reference as
  // soon as this function returns.
  handler->AddRef();
  later([handler, environment] {
    handler->Invoke(S_OK, environment);
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done = handler;
    release_handler(done, "environment_completed");
    // If the host took no reference during Invoke, this destroys the environment at once, and its
    // release is noted here.
    environment->Release();  // the host holds it now
  });
  return S_OK;
}
