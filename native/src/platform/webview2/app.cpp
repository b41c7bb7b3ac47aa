#include "platform/webview2/app.h"

#include <windows.h>

#include <bcrypt.h>
#include <commctrl.h>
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
#include "platform/webview2/environment_options.h"
#include "platform/webview2/loader.h"
#include "platform/win32/text.h"
#include "shell/bridge_script.h"
#include "shell/crash_limit.h"
#include "shell/palette.h"

namespace tolvane::platform::webview2 {

using namespace tolvane::shell;

namespace {

using namespace webview2;
using platform::win32::narrow;
using platform::win32::widen;

constexpr const wchar_t* window_class = L"TolvaneWindow";
// The icon's resource number in tolvane.rc.
constexpr WORD app_icon = 32512;
constexpr std::string_view theme_event = "tolvane://theme-changed";
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
// Newer than Debian's mingw-w64 headers.
constexpr DWORD dark_title_bar = 20, dark_title_bar_before_20h1 = 19;

std::string random_secret() {
  unsigned char bytes[16];
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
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

double monotonic_ms() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

WebView2App::WebView2App(std::function<bool(App&, Request&)> dispatch, RunOptions options)
    : options_(options),
      secret_(random_secret()),
      bridge_(
          *this, [this, d = std::move(dispatch)](Request& r) { return d(*this, r); }, secret_) {
  if (options_.zoom) zoom_ = options_.zoom();
}

std::optional<std::filesystem::path> WebView2App::resource_dir() const {
  return platform::resource_dir();
}

void WebView2App::set_zoom(double factor) {
  zoom_ = factor;
  if (controller_) controller_->put_ZoomFactor(zoom_);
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
  if (!view_) return bridge_.script_done();
  std::uint64_t number = ++script_number_;
  script_pending_ = true;
  // The runtime keeps its own reference to the handler until it has called it.
  HRESULT result =
      view_->ExecuteScript(widen(receive_script(batch)).c_str(),
                           ExecuteScriptCompleted::make([this, number](HRESULT, LPCWSTR) {
                             finish_script(number);
                             return S_OK;
                           }).get());
  if (FAILED(result)) finish_script(number);
}

void WebView2App::finish_script(std::uint64_t number) {
  if (!script_pending_ || number != script_number_) return;  // a view that has gone
  script_pending_ = false;
  bridge_.script_done();
}

void WebView2App::abandon_script() {
  if (!script_pending_) return;
  script_pending_ = false;
  ++script_number_;
  bridge_.script_done();
}

void WebView2App::open_outside(std::wstring_view uri) { open_followed_link(*this, narrow(uri)); }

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
  apply_background();
  if (changed) emit(theme_event, Json(theme_));
}

namespace {

// A failed call's code in words, with the code as Windows writes it ("Access is denied.
// (HRESULT 0x80070005)").
std::string hresult_text(HRESULT code) {
  std::string words = platform::win32::error_text(static_cast<unsigned long>(code));
  if (const auto open = words.rfind(" ("); open != std::string::npos && words.ends_with(")"))
    words.resize(open);
  char hex[32];
  std::snprintf(hex, sizeof hex, " (HRESULT 0x%08lX)", static_cast<unsigned long>(code));
  return words + hex;
}

// The page's own background, so that nothing white shows before it paints.
COLORREF background_of(bool dark) {
  const Rgb c = page_background(dark);
  return RGB(c.r, c.g, c.b);
}

// In a text field the menu keeps its editing commands; everything else (reload, print, save,
// back) is a browser's, and the page has no menu of its own.
bool kept_in_menu(std::wstring_view name) {
  return name == L"cut" || name == L"copy" || name == L"paste";
}

}  // namespace

bool WebView2App::first_frame_dark_now() const {
  const std::string chosen = options_.chosen_theme ? options_.chosen_theme() : "";
  return first_frame_dark(chosen, theme_.empty() ? desktop::system_dark() : theme_ == "dark");
}

void WebView2App::apply_background() {
  COLORREF colour = background_of(first_frame_dark_now());
  if (HWND hwnd = hwnd_.load()) {
    HBRUSH brush = CreateSolidBrush(colour);
    SetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
    if (background_) DeleteObject(background_);
    background_ = brush;
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  if (auto controller2 = query<ICoreWebView2Controller2>(controller_.get(), iid_controller2))
    controller2->put_DefaultBackgroundColor(
        Color{255, GetRValue(colour), GetGValue(colour), GetBValue(colour)});
}

void WebView2App::focus_view() {
  if (controller_) controller_->MoveFocus(focus_programmatic);
}

void WebView2App::fit_view() {
  if (!controller_) return;
  RECT bounds{};
  GetClientRect(hwnd_, &bounds);
  controller_->put_Bounds(bounds);
}

std::string WebView2App::build(const config::WindowConfig& cfg) {
  config_ = cfg;
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return "COM cannot be started: " + hresult_text(com);

  auto runtime = find_runtime();
  if (!runtime) {
    MessageBoxW(nullptr, runtime_needed_message(runtime.error()).c_str(),
                widen(config::product_name).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    failure_told_ = true;
    return runtime.error().description;
  }
  runtime_dll_ = *runtime;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  // The application's icon in both the sizes the system asks for (title bar and taskbar, Alt+Tab).
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(app_icon), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                           LR_DEFAULTCOLOR));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(app_icon), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  background_ = CreateSolidBrush(background_of(first_frame_dark_now()));
  wc.hbrBackground = background_;
  wc.lpszClassName = window_class;
  if (!RegisterClassExW(&wc))
    return "the window class cannot be registered: " + platform::win32::last_error_text();

  // 960 x 720 logical pixels of client area, centred on the primary monitor's work area.
  POINT origin{0, 0};
  HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  UINT dpi = GetDpiForSystem();
  RECT frame{0, 0, MulDiv(cfg.width, static_cast<int>(dpi), 96),
             MulDiv(cfg.height, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&frame, window_style, FALSE, 0, dpi);
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - width) / 2;
  int y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - height) / 2;
  DWORD style = cfg.resizable ? window_style : window_style & ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  HWND hwnd = CreateWindowExW(0, window_class, widen(cfg.title).c_str(), style, x, y, width, height,
                              nullptr, nullptr, instance, this);
  if (!hwnd) return "the window cannot be created: " + platform::win32::last_error_text();
  hwnd_ = hwnd;
  if (flush_wanted_.exchange(false)) schedule_flush();
  follow_system_theme();
  if (cfg.visible) ShowWindow(hwnd, SW_SHOWNORMAL);
  if (cfg.focused) SetForegroundWindow(hwnd);

  if (std::string failure = start_web_view(); !failure.empty()) {
    DestroyWindow(hwnd);
    return failure;
  }
  if (options_.window_ready)
    options_.window_ready(*this, [hwnd] { PostMessageW(hwnd, raise_message, 0, 0); });
  return {};
}

void WebView2App::fail(std::string description) {
  failure_ = std::move(description);
  DestroyWindow(hwnd_);
}

std::string WebView2App::start_web_view() {
  // Test builds open the runtime's debugging port for automation; nothing else is passed.
  auto options =
      make_environment_options(options_.automation ? automation_browser_arguments() : L"");
  // Read by the runtime when the controller is made, before anything can set the colour: without
  // it the first frame can still be white.
  const Rgb c = page_background(first_frame_dark_now());
  wchar_t argb[16];
  std::swprintf(argb, std::size(argb), L"FF%02X%02X%02X", c.r, c.g, c.b);
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", argb);
  auto started = create_environment(
      runtime_dll_, user_data_folder(), options.get(),
      EnvironmentCompleted::make([this](HRESULT error, ICoreWebView2Environment* environment) {
        if (FAILED(error) || !environment) {
          fail("the WebView2 environment could not be created: " + hresult_text(error));
          return S_OK;
        }
        environment_ = retain(environment);
        HRESULT result = environment->CreateCoreWebView2Controller(
            hwnd_,
            ControllerCompleted::make([this](HRESULT e, ICoreWebView2Controller* controller) {
              if (FAILED(e) || !controller) {
                fail("the web view could not be created: " + hresult_text(e));
                return S_OK;
              }
              return on_controller(controller);
            }).get());
        if (FAILED(result)) fail("the web view could not be created: " + hresult_text(result));
        return S_OK;
      }).get());
  return started ? std::string() : started.error();
}

HRESULT WebView2App::on_controller(ICoreWebView2Controller* controller) {
  controller_ = retain(controller);
  if (FAILED(controller->get_CoreWebView2(view_.out())) || !view_) {
    fail("the web view has no page view");
    return S_OK;
  }
  apply_background();
  // The zoom the host sets holds across navigations: set before the page's first frame.
  controller_->put_ZoomFactor(zoom_);
  fit_view();
  controller_->put_IsVisible(TRUE);
  // Keys go to the page from the start, not only after a click into it.
  focus_view();

  Ref<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(options_.automation ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // F5, Ctrl+R, Ctrl+P, Ctrl+F and the like are a browser's; a reload would wipe the page.
    // Editing keys (copy, paste, undo) stay.
    if (auto settings3 = query<ICoreWebView2Settings3>(settings.get(), iid_settings3))
      settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }

  Token token{};
  // The main frame stays on the page; a web address the user followed opens in the browser.
  view_->add_NavigationStarting(
      NavigationStarting::make([this](ICoreWebView2*,
                                      ICoreWebView2NavigationStartingEventArgs* args) {
        CoString uri;
        args->get_Uri(uri.out());
        if (starts_with_origin(uri.view())) {
          bridge_.page_reset();
          return S_OK;
        }
        args->put_Cancel(TRUE);
        BOOL user = FALSE;
        args->get_IsUserInitiated(&user);
        if (user) open_outside(uri.view());
        return S_OK;
      }).get(),
      &token);
  // Frames may show nothing but the page's own files either.
  view_->add_FrameNavigationStarting(
      NavigationStarting::make([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        CoString uri;
        args->get_Uri(uri.out());
        if (!starts_with_origin(uri.view()) && uri.view() != L"about:blank") args->put_Cancel(TRUE);
        return S_OK;
      }).get(),
      &token);
  view_->add_NewWindowRequested(
      NewWindowRequested::make([this](ICoreWebView2*,
                                      ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);  // no window opens
        CoString uri;
        args->get_Uri(uri.out());
        BOOL user = FALSE;
        args->get_IsUserInitiated(&user);
        if (user) open_outside(uri.view());
        return S_OK;
      }).get(),
      &token);
  view_->add_WebMessageReceived(
      WebMessageReceived::make([this](ICoreWebView2*,
                                      ICoreWebView2WebMessageReceivedEventArgs* args) {
        // Only the page's own origin is answered, and only text messages are read.
        CoString source, text;
        if (FAILED(args->get_Source(source.out())) || !starts_with_origin(source.view()))
          return S_OK;
        if (FAILED(args->TryGetWebMessageAsString(text.out()))) return S_OK;
        if (text.view().size() > max_message_size) return S_OK;
        bridge_.on_message(narrow(text.view()));
        return S_OK;
      }).get(),
      &token);
  view_->add_WebResourceRequested(
      WebResourceRequested::make([this](ICoreWebView2*,
                                        ICoreWebView2WebResourceRequestedEventArgs* args) {
        Ref<ICoreWebView2WebResourceRequest> request;
        CoString uri;
        if (!environment_ || FAILED(args->get_Request(request.out())) || !request ||
            FAILED(request->get_Uri(uri.out())) || !starts_with_origin(uri.view()))
          return S_OK;
        std::string path = narrow(uri.view().substr(page_origin.size() - 1));
        const page::PageFile* file = page::find_page_file(path);
        std::optional<std::string> body;
        if (file) body = page::decompress(*file);
        Ref<ICoreWebView2WebResourceResponse> response;
        if (body) {
          Ref<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()),
                                                static_cast<UINT>(body->size())));
          if (!stream) return E_OUTOFMEMORY;
          environment_->CreateWebResourceResponse(
              stream.get(), 200, L"OK", content_headers(file->mime).c_str(), response.out());
        } else {
          environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found",
                                                  L"Content-Type: text/plain", response.out());
        }
        if (response) args->put_Response(response.get());
        return S_OK;
      }).get(),
      &token);
  view_->AddWebResourceRequestedFilter((std::wstring(page_origin) + L"*").c_str(), resource_all);
  view_->add_ProcessFailed(
      ProcessFailed::make([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        ProcessFailedKind kind = browser_process_exited;
        args->get_ProcessFailedKind(&kind);
        on_process_failed(kind);
        return S_OK;
      }).get(),
      &token);
  if (auto view11 = query<ICoreWebView2_11>(view_.get(), iid_webview_11)) {
    view11->add_ContextMenuRequested(
        ContextMenuRequested::make([](ICoreWebView2*,
                                      ICoreWebView2ContextMenuRequestedEventArgs* args) {
          Ref<ICoreWebView2ContextMenuTarget> target;
          BOOL editable = FALSE;
          if (SUCCEEDED(args->get_ContextMenuTarget(target.out())) && target)
            target->get_IsEditable(&editable);
          if (!editable) {
            args->put_Handled(TRUE);  // handled, with nothing chosen: no menu shows
            return S_OK;
          }
          Ref<ICoreWebView2ContextMenuItemCollection> items;
          if (FAILED(args->get_MenuItems(items.out())) || !items) return S_OK;
          UINT32 count = 0;
          items->get_Count(&count);
          for (UINT32 i = count; i-- > 0;) {
            Ref<ICoreWebView2ContextMenuItem> item;
            CoString name;
            if (SUCCEEDED(items->GetValueAtIndex(i, item.out())) && item &&
                SUCCEEDED(item->get_Name(name.out())) && kept_in_menu(name.view()))
              continue;
            items->RemoveValueAtIndex(i);
          }
          return S_OK;
        }).get(),
        &token);
  }
  view_->add_NavigationCompleted(
      NavigationCompleted::make([this](ICoreWebView2*,
                                       ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL success = FALSE;
        if (args) args->get_IsSuccess(&success);
        if (success) browser_failures_ = 0;
        if (options_.report_load) {
          std::printf("page-loaded %.3f\n", monotonic_ms());
          std::fflush(stdout);
        }
        return S_OK;
      }).get(),
      &token);

  // The bridge script must be in place before the first document: navigate once it is.
  std::string script = bridge_script("window.chrome.webview.postMessage(text)", secret_);
  HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(
      widen(script).c_str(),
      AddScriptCompleted::make([this](HRESULT error, LPCWSTR) {
        if (FAILED(error)) {
          fail("the page bridge could not be installed: " + hresult_text(error));
          return S_OK;
        }
        if (view_) view_->Navigate((std::wstring(page_origin) + widen(config_.entry)).c_str());
        // Whatever waited for a view goes to the new page.
        schedule_flush();
        return S_OK;
      }).get());
  if (FAILED(added)) fail("the page bridge could not be installed: " + hresult_text(added));
  return S_OK;
}

void WebView2App::on_process_failed(ProcessFailedKind kind) {
  if (kind == render_process_unresponsive) {
    // Raised again while the page stays stuck: one question at a time, asked once this call into
    // the host has returned to the runtime.
    if (!hang_asked_ && std::chrono::steady_clock::now() >= hang_quiet_until_) {
      hang_asked_ = true;
      defer([this] { ask_about_hang(); });
    }
    return;
  }
  if (kind == render_process_exited) {
    // The page's process died (out of memory, a crash): its batch is never run; bring it back,
    // unless it keeps dying.
    abandon_script();
    if (page_deaths_.may_reload(CrashLimit::Clock::now())) {
      if (view_) view_->Reload();
    } else {
      defer([this] {
        MessageBoxW(hwnd_, widen(CrashLimit::message).c_str(), widen(config::product_name).c_str(),
                    MB_OK | MB_ICONERROR);
      });
    }
    return;
  }
  if (kind != browser_process_exited) return;
  // The whole web view is closed and cannot be used again: make it anew, once this call into the
  // host has returned to the runtime.
  abandon_script();
  PostMessageW(hwnd_, restart_message, 0, 0);
}

void WebView2App::ask_about_hang() {
  const HangQuestion question = options_.hang_question
                                    ? options_.hang_question()
                                    : HangQuestion{"The page is not responding.", "Wait", "Reload"};
  const std::wstring text = widen(question.text), wait = widen(question.wait),
                     reload = widen(question.reload), title = widen(config::product_name);
  constexpr int wait_id = 100, reload_id = 101;
  int pressed = 0;
  // A task dialog names its buttons as the page does; it lives in the common controls of version
  // 6, which the manifest asks for. Without them, Retry and Cancel stand for Reload and Wait.
  using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  HMODULE controls = GetModuleHandleW(L"comctl32.dll");
  if (!controls) controls = LoadLibraryW(L"comctl32.dll");
  auto task_dialog = controls ? reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void*>(
                                    GetProcAddress(controls, "TaskDialogIndirect")))
                              : nullptr;
  const TASKDIALOG_BUTTON buttons[] = {{wait_id, wait.c_str()}, {reload_id, reload.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = hwnd_;
  // Esc and the close button mean Wait.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = text.c_str();
  config.cButtons = 2;
  config.pButtons = buttons;
  config.nDefaultButton = wait_id;
  if (!task_dialog || FAILED(task_dialog(&config, &pressed, nullptr, nullptr))) {
    pressed = MessageBoxW(hwnd_, text.c_str(), title.c_str(),
                          MB_RETRYCANCEL | MB_ICONWARNING | MB_DEFBUTTON2 | MB_APPLMODAL) == IDRETRY
                  ? reload_id
                  : wait_id;
  }
  hang_asked_ = false;
  if (pressed != reload_id)
    hang_quiet_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The runtime ends the stuck page's process on a reload and starts a new one.
  if (pressed == reload_id && view_) view_->Reload();
}

void WebView2App::restart_web_view() {
  if (++browser_failures_ > 3) {
    fail("the web view's browser process ended again and again");
    return;
  }
  // An update of the runtime may have removed the folder found at start: look for it again.
  if (auto runtime = find_runtime()) runtime_dll_ = *runtime;
  // Calls of the page that has gone are never answered to it; events wait for the new page.
  bridge_.page_reset();
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
  environment_.reset();
  // A batch sent to the old view after it failed is never run either.
  abandon_script();
  if (std::string failure = start_web_view(); !failure.empty()) fail(std::move(failure));
}

LRESULT CALLBACK WebView2App::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* app = reinterpret_cast<WebView2App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!app || !app->hwnd_.load()) return DefWindowProcW(hwnd, message, wparam, lparam);
  return app->handle(message, wparam, lparam);
}

LRESULT WebView2App::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND hwnd = hwnd_;
  // Explorer broadcasts this when it starts again, with an empty notification area: the icon
  // that was there is added again, or no balloon could ever show.
  static const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  if (taskbar_created && message == taskbar_created) {
    if (tray_icon_) {
      tray_icon_ = false;
      add_tray_icon();
    }
    return 0;
  }
  switch (message) {
    case flush_message:
      // Without a view (being made, or made again) the items wait; a flush follows its start.
      if (view_) bridge_.flush();
      return 0;
    case restart_message:
      restart_web_view();
      return 0;
    case deferred_message:
      while (!deferred_.empty()) {
        auto work = std::move(deferred_.front());
        deferred_.pop_front();
        work();
      }
      return 0;
    case WM_GETMINMAXINFO: {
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
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      focus_view();
      return 0;
    case WM_ACTIVATE: {
      // The system's own handling first; then the keys go to the page, not to the frame.
      LRESULT result = DefWindowProcW(hwnd, message, wparam, lparam);
      if (LOWORD(wparam) != WA_INACTIVE) focus_view();
      return result;
    }
    case WM_SETTINGCHANGE:
      if (lparam &&
          std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet")
        follow_system_theme();
      return 0;
    case WM_CLOSE:
      close_requested();
      return 0;
    case raise_message:
      bring_forward();
      return 0;
    case tray_message:
      if (const UINT event = LOWORD(lparam); event == NIN_BALLOONUSERCLICK || event == NIN_SELECT ||
                                             event == NIN_KEYSELECT || event == WM_LBUTTONUP ||
                                             event == WM_LBUTTONDBLCLK)
        bring_forward();
      return 0;
    case WM_ENDSESSION:
      // The session ends without closing the window: the process is ended after this returns.
      if (wparam) before_exit();
      return 0;
    case WM_DESTROY:
      before_exit();
      remove_tray_icon();
      // The runtime lets go of the host's handlers when its objects go.
      if (controller_) controller_->Close();
      view_.reset();
      controller_.reset();
      environment_.reset();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

void WebView2App::close_requested() {
  if (asking_) return;
  const CloseQuestion question =
      options_.close_question ? options_.close_question(*this) : CloseQuestion{};
  if (!question.text.empty()) {
    asking_ = true;
    // OK quits; Cancel, Esc and the box's close button keep the window.
    const int pressed =
        MessageBoxW(hwnd_, widen(question.text).c_str(), widen(config::product_name).c_str(),
                    MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_APPLMODAL |
                        (question.right_to_left ? MB_RTLREADING | MB_RIGHT : 0));
    asking_ = false;
    if (pressed != IDOK) return;
  }
  DestroyWindow(hwnd_);
}

void WebView2App::before_exit() {
  if (exited_) return;
  exited_ = true;
  if (options_.before_exit) options_.before_exit(*this);
}

std::string WebView2App::run() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return failure_;
}

}  // namespace tolvane::platform::webview2

// The window's run function, as shell/run.h declares it, on Windows.
namespace tolvane::shell {

using platform::webview2::WebView2App;
using platform::win32::widen;

void tell_start_failure(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  MessageBoxW(nullptr, widen(text).c_str(), widen(config::product_name).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::string run_application(const config::WindowConfig& window,
                            const std::function<void(App&)>& setup,
                            std::function<bool(App&, Request&)> dispatch, RunOptions options) {
  auto* app = new WebView2App(std::move(dispatch), options);  // lives until the process ends
  setup(*app);
  std::string failure = app->build(window);
  if (failure.empty()) {
    failure = app->run();
    // Normally done as the window went; a loop that ended otherwise still gets it.
    app->before_exit();
  }
  if (!failure.empty()) {
    // A program without a console: standard error reaches nobody, so the user is told in a box
    // (unless the missing runtime was already explained in one).
    if (!app->failure_told()) tell_start_failure("Tolvane could not start: " + failure + ".");
    return failure;
  }
  // The window has closed. Engines still running are left alone, and the threads still reading
  // them are not waited for: end the process here rather than unwinding under their feet.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace tolvane::shell
