/*
 * Runs the desktop window and the web view inside it. run_application creates the app and calls
 * setup, then build makes the window and starts the web view, and run pumps messages until the
 * window is gone. The web view comes up in steps, each begun by the completion of the one before:
 * environment, controller, bridge script, first navigation. A step that fails in a callback leaves
 * its text in failure_ and destroys the window, which ends the loop and makes run return that
 * text. schedule_flush posts to the window's queue, so that the bridge flushes on the UI thread.
 */
#include "platform/webview2/webview2.app.h"

#include <windows.h>

#include <bcrypt.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>

#include "desktop/theme.h"
#include "page/page_files.h"
#include "platform/process.h"
#include "platform/webview2/com_handler.h"
#include "platform/webview2/loader.h"
#include "platform/win32/text.h"
#include "shell/bridge_script.h"

namespace tolvane::shell {

namespace {

using namespace webview2;
using platform::win32::narrow;
using platform::win32::widen;

constexpr const wchar_t* window_class = L"TolvaneWindow";
constexpr std::string_view theme_event = "tolvane://theme-changed";
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
// Newer than Debian's mingw-w64 headers.
constexpr DWORD dark_title_bar = 20, dark_title_bar_before_20h1 = 19;

// 16 random bytes become 32 hex characters, high half first: 0xA7 gives "a7".
std::string random_secret() {
  unsigned char bytes[16];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    std::abort();  // no secret, no bridge: never run with a guessable one
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += hex[b >> 4], out += hex[b & 15];
  return out;
}

bool starts_with_origin(std::wstring_view uri) { return uri.starts_with(page_origin); }

// Local storage and the rest of the web view's data: %LOCALAPPDATA%\Tolvane\WebView2.
std::wstring user_data_folder() {
  PWSTR base = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)))
    folder = std::wstring(base) + L"\\" + widen(config::product_name) + L"\\WebView2";
  CoTaskMemFree(base);
  if (!folder.empty()) SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  return folder;
}

std::wstring content_headers(std::string_view mime) {
  return L"Content-Type: " + widen(mime) + L"; charset=utf-8\r\nCache-Control: no-store";
}

// The counter is shared by the whole system, so another process that reads it can subtract its own
// start time. 25000000 ticks at 10000000 a second are 2500 ms.
double monotonic_ms() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

// Members are initialised in the order of their declaration, so secret_ must be declared before
// bridge_, which reads it. The lambda adds the app to each request for dispatch.
WebView2App::WebView2App(std::function<bool(App&, Request&)> dispatch, RunOptions options)
    : options_(options),
      secret_(random_secret()),
      bridge_(*this, [this, d = std::move(dispatch)](Request& r) { return d(*this, r); }, secret_) {}

std::optional<std::filesystem::path> WebView2App::resource_dir() const {
  return platform::resource_dir();
}

void WebView2App::schedule_flush() {
  // Any thread: the window's queue brings the flush to the UI thread, one batch per message.
  if (HWND hwnd = hwnd_.load()) {
    PostMessageW(hwnd, flush_message, 0, 0);
  } else {
    flush_wanted_ = true;
  }
}

void WebView2App::deliver(std::string batch) {
  // script_done is reported on each way out: here when there is no view, from the handler when the
  // script has run, or below when the call was refused.
  if (!view_) return bridge_.script_done();
  // The runtime keeps its own reference to the handler until it has called it.
  auto* handler = ExecuteScriptCompleted::make([this](HRESULT, LPCWSTR) {
    bridge_.script_done();
    return S_OK;
  });
  HRESULT result = view_->ExecuteScript(widen(receive_script(batch)).c_str(), handler);
  handler->Release();
  if (FAILED(result)) bridge_.script_done();
}

// An address that opener_allows_url turns down is dropped without a report. ShellExecuteW needs a
// terminated string, which a view does not promise, hence the copy.
void WebView2App::open_outside(std::wstring_view uri) {
  std::string text = narrow(uri);
  if (!opener_allows_url(text)) return;
  ShellExecuteW(hwnd_, L"open", std::wstring(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Called from build and again when the system colours change. The title bar is set each time, but
// the page is told only of a real change: the first call just fills theme_, and a repeated system
// message emits nothing.
void WebView2App::follow_system_theme() {
  std::string now = desktop::system_dark() ? "dark" : "light";
  if (HWND hwnd = hwnd_.load()) {
    BOOL dark = now == "dark";
    if (FAILED(DwmSetWindowAttribute(hwnd, dark_title_bar, &dark, sizeof dark)))
      DwmSetWindowAttribute(hwnd, dark_title_bar_before_20h1, &dark, sizeof dark);
  }
  if (now == theme_) return;
  bool changed = !theme_.empty();
  theme_ = now;
  if (changed) emit(theme_event, Json(theme_));
}

// Does nothing until there is a controller, so earlier size changes pass it by; on_controller
// calls it once to catch up.
void WebView2App::fit_view() {
  if (!controller_) return;
  RECT bounds{};
  GetClientRect(hwnd_, &bounds);
  controller_->put_Bounds(bounds);
}

// Returns an empty text on success, otherwise the reason. Success only means that the web view has
// been asked for: later failures come through failure_ and run.
std::string WebView2App::build(const config::WindowConfig& cfg) {
  config_ = cfg;
  // Must come before the window and the first DPI call, or Windows would hand out scaled
  // coordinates.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The web view needs a single-threaded apartment with a message loop, which run provides on this
  // same thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return "COM cannot be started: " + platform::win32::error_text(static_cast<unsigned long>(com));

  auto runtime = find_runtime();
  if (!runtime) {
    MessageBoxW(nullptr, missing_runtime_message, widen(config::product_name).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return runtime.error();
  }

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = window_class;
  if (!RegisterClassExW(&wc)) return "the window class cannot be registered: " + platform::win32::last_error_text();

  // 960 x 720 logical pixels of client area, centred on the primary monitor's work area.
  POINT origin{0, 0};
  HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  UINT dpi = GetDpiForSystem();
  // At 144 dpi a width of 960 becomes 960 * 144 / 96 = 1440. Adjusting then pushes the edges
  // outward from 0,0, so the full size is the difference between them.
  RECT frame{0, 0, MulDiv(cfg.width, static_cast<int>(dpi), 96), MulDiv(cfg.height, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&frame, window_style, FALSE, 0, dpi);
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - width) / 2;
  int y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - height) / 2;
  DWORD style = cfg.resizable ? window_style : window_style & ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  HWND hwnd = CreateWindowExW(0, window_class, widen(cfg.title).c_str(), style, x, y, width, height,
                              nullptr, nullptr, instance, this);
  if (!hwnd) return "the window cannot be created: " + platform::win32::last_error_text();
  hwnd_ = hwnd;
  // hwnd_ must be set first, or schedule_flush would only set the flag again. The exchange reads
  // and clears it in one step.
  if (flush_wanted_.exchange(false)) schedule_flush();
  follow_system_theme();
  if (cfg.visible) ShowWindow(hwnd, SW_SHOWNORMAL);
  if (cfg.focused) SetForegroundWindow(hwnd);

  auto started = create_environment(
      *runtime, user_data_folder(),
      EnvironmentCompleted::make([this](HRESULT error, ICoreWebView2Environment* environment) {
        // This runs later, from the message loop, when build can no longer return an error; hence
        // failure_ and the destroyed window.
        if (FAILED(error) || !environment) {
          failure_ = "the WebView2 environment could not be created: " +
                     platform::win32::error_text(static_cast<unsigned long>(error));
          DestroyWindow(hwnd_);
          return S_OK;
        }
        // The pointer is only lent for the callback; this reference keeps the environment for the
        // responses made in on_controller's resource handler.
        environment->AddRef();
        environment_ = environment;
        HRESULT result = environment->CreateCoreWebView2Controller(
            hwnd_, ControllerCompleted::make([this](HRESULT e, ICoreWebView2Controller* controller) {
              if (FAILED(e) || !controller) {
                failure_ = "the web view could not be created: " +
                           platform::win32::error_text(static_cast<unsigned long>(e));
                DestroyWindow(hwnd_);
                return S_OK;
              }
              return on_controller(controller);
            }));
        if (FAILED(result)) {
          failure_ = "the web view could not be created: " +
                     platform::win32::error_text(static_cast<unsigned long>(result));
          DestroyWindow(hwnd_);
        }
        return S_OK;
      }));
  if (!started) {
    DestroyWindow(hwnd);
    return started.error();
  }
  return {};
}

// Sets up the page view before anything is loaded: settings, event handlers, resource filter, then
// the bridge script, whose completion starts the first navigation. A handler added after that
// could miss events.
HRESULT WebView2App::on_controller(ICoreWebView2Controller* controller) {
  controller->AddRef();
  controller_ = controller;
  if (FAILED(controller->get_CoreWebView2(&view_)) || !view_) {
    failure_ = "the web view has no page view";
    DestroyWindow(hwnd_);
    return S_OK;
  }
  fit_view();
  controller_->put_IsVisible(TRUE);

  Ref<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
    // The bridge hears the page through web messages, so they must stay on; developer tools are
    // for automation runs only.
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(options_.automation ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
  }

  // One token serves all the registrations, its value overwritten each time, because no handler is
  // removed here. Handlers may hold this, as run_application never deletes the app.
  Token token{};
  // The main frame stays on the page; a web address the user followed opens in the browser.
  view_->add_NavigationStarting(
      NavigationStarting::make([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        CoString uri;
        args->get_Uri(uri.out());
        if (starts_with_origin(uri.view())) {
          // A navigation within the page's origin, a reload included, replaces the document, so
          // the bridge is told before the new one loads.
          bridge_.page_reset();
          return S_OK;
        }
        // Every other address is cancelled. Only a navigation the user began goes on to
        // open_outside; one started by a script alone ends here.
        args->put_Cancel(TRUE);
        BOOL user = FALSE;
        args->get_IsUserInitiated(&user);
        if (user) open_outside(uri.view());
        return S_OK;
      }),
      &token);
  // Frames may show nothing but the page's own files either.
  view_->add_FrameNavigationStarting(
      NavigationStarting::make([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        CoString uri;
        args->get_Uri(uri.out());
        if (!starts_with_origin(uri.view()) && uri.view() != L"about:blank") args->put_Cancel(TRUE);
        return S_OK;
      }),
      &token);
  view_->add_NewWindowRequested(
      NewWindowRequested::make([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);  // no window opens
        CoString uri;
        args->get_Uri(uri.out());
        BOOL user = FALSE;
        args->get_IsUserInitiated(&user);
        if (user) open_outside(uri.view());
        return S_OK;
      }),
      &token);
  view_->add_WebMessageReceived(
      WebMessageReceived::make([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        // Only the page's own origin is answered, and only text messages are read.
        CoString source, text;
        if (FAILED(args->get_Source(source.out())) || !starts_with_origin(source.view()))
          return S_OK;
        if (FAILED(args->TryGetWebMessageAsString(text.out()))) return S_OK;
        // The limit counts UTF-16 units and is applied before the text is converted; a longer
        // message is dropped without an answer.
        if (text.view().size() > max_message_size) return S_OK;
        bridge_.on_message(narrow(text.view()));
        return S_OK;
      }),
      &token);
  view_->add_WebResourceRequested(
      WebResourceRequested::make([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        Ref<ICoreWebView2WebResourceRequest> request;
        CoString uri;
        if (FAILED(args->get_Request(request.out())) || !request ||
            FAILED(request->get_Uri(uri.out())) || !starts_with_origin(uri.view()))
          return S_OK;
        // The cut keeps the last character of page_origin as the first of the path. The prefix
        // test above ensures that the uri is long enough for it.
        std::string path = narrow(uri.view().substr(page_origin.size() - 1));
        const page::PageFile* file = page::find_page_file(path);
        std::optional<std::string> body;
        if (file) body = page::decompress(*file);
        Ref<ICoreWebView2WebResourceResponse> response;
        if (body) {
          // The stream takes its own copy of the bytes, so body may go when the handler returns.
          // The response holds a reference of its own, so this one is released below.
          IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()),
                                              static_cast<UINT>(body->size()));
          if (!stream) return E_OUTOFMEMORY;
          environment_->CreateWebResourceResponse(stream, 200, L"OK",
                                                  content_headers(file->mime).c_str(),
                                                  response.out());
          stream->Release();
        } else {
          // An unknown path, or a file that does not decompress, is answered with 404 rather than
          // left to the network.
          environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found",
                                                  L"Content-Type: text/plain", response.out());
        }
        if (response) args->put_Response(response.get());
        return S_OK;
      }),
      &token);
  // Without a filter the resource event is not raised at all; this one limits it to addresses
  // under page_origin.
  view_->AddWebResourceRequestedFilter((std::wstring(page_origin) + L"*").c_str(), resource_all);
  view_->add_ProcessFailed(
      ProcessFailed::make([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        ProcessFailedKind kind = browser_process_exited;
        args->get_ProcessFailedKind(&kind);
        // The page's process died (out of memory, a crash): bring the page back.
        if (kind == render_process_exited) view_->Reload();
        return S_OK;
      }),
      &token);
  if (options_.report_load) {
    view_->add_NavigationCompleted(
        NavigationCompleted::make([](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
          std::printf("page-loaded %.3f\n", monotonic_ms());
          // Output to a pipe is buffered; without the flush its reader would see the line late.
          std::fflush(stdout);
          return S_OK;
        }),
        &token);
  }

  // The bridge script must be in place before the first document: navigate once it is.
  std::string script = bridge_script("window.chrome.webview.postMessage(text)", secret_);
  HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(
      widen(script).c_str(), AddScriptCompleted::make([this](HRESULT error, LPCWSTR) {
        if (FAILED(error)) {
          failure_ = "the page bridge could not be installed: " +
                     platform::win32::error_text(static_cast<unsigned long>(error));
          DestroyWindow(hwnd_);
          return S_OK;
        }
        view_->Navigate((std::wstring(page_origin) + widen(config_.entry)).c_str());
        return S_OK;
      }));
  if (FAILED(added)) {
    failure_ = "the page bridge could not be installed: " +
               platform::win32::error_text(static_cast<unsigned long>(added));
    DestroyWindow(hwnd_);
  }
  return S_OK;
}

LRESULT CALLBACK WebView2App::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* app = reinterpret_cast<WebView2App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE find no app, and those sent during CreateWindowExW find
  // hwnd_ not yet set; both get the default handling.
  if (!app || !app->hwnd_.load()) return DefWindowProcW(hwnd, message, wparam, lparam);
  return app->handle(message, wparam, lparam);
}

LRESULT WebView2App::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND hwnd = hwnd_;
  switch (message) {
    case flush_message:
      bridge_.flush();
      return 0;
    case deferred_message:
      // One message empties the queue, including work added meanwhile. Each item leaves the queue
      // before it runs: a dialog has a message loop of its own, which can bring another
      // deferred_message here, and an item still queued would run twice.
      while (!deferred_.empty()) {
        auto work = std::move(deferred_.front());
        deferred_.pop_front();
        work();
      }
      return 0;
    case WM_GETMINMAXINFO: {
      // The configured minimum is client area in logical pixels, while Windows wants the whole
      // frame in physical ones: 640 at 120 dpi is 800, plus the borders.
      UINT dpi = GetDpiForWindow(hwnd);
      RECT frame{0, 0, MulDiv(config_.min_width, static_cast<int>(dpi), 96),
                 MulDiv(config_.min_height, static_cast<int>(dpi), 96)};
      AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)), dpi);
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
      return 0;
    }
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      fit_view();
      return 0;
    case WM_MOVE:
      // The web view places its popups by screen position and does not notice by itself that the
      // parent window has moved.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(focus_programmatic);
      return 0;
    case WM_SETTINGCHANGE:
      if (lparam && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet")
        follow_system_theme();
      return 0;
    case WM_DESTROY:
      // The web view is closed while its parent window still exists; the quit message then ends
      // the loop in run.
      if (controller_) controller_->Close();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

std::string WebView2App::run() {
  MSG message;
  // 0 is the quit message and -1 an error; both end the loop. failure_ is empty after an ordinary
  // close.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return failure_;
}

std::string run_application(const config::WindowConfig& window,
                            const std::function<void(App&)>& setup,
                            std::function<bool(App&, Request&)> dispatch, RunOptions options) {
  auto* app = new WebView2App(std::move(dispatch), options);  // lives until the process ends
  setup(*app);
  if (std::string failure = app->build(window); !failure.empty()) return failure;
  if (std::string failure = app->run(); !failure.empty()) return failure;
  // The window has closed. Engines still running are left alone, and the threads still reading
  // them are not waited for: end the process here rather than unwinding under their feet.
  std::fflush(nullptr);
  // _Exit runs no destructors and need not flush streams, hence the flush above. The function
  // returns to its caller only on failure.
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace tolvane::shell
