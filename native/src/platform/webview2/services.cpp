// The system calls behind the page's shell services, on Windows: the window's queries and its two
// actions, known folders, the file pickers and message boxes, and the opener.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <expected>
#include <filesystem>

#include "platform/webview2/app.h"
#include "platform/win32/text.h"

namespace tolvane::platform::webview2 {

using namespace tolvane::shell;

namespace {

using platform::win32::narrow;
using platform::win32::widen;

Json size_json(LONG w, LONG h) { return Json{{"width", w}, {"height", h}}; }
Json point_json(LONG x, LONG y) { return Json{{"x", x}, {"y", y}}; }

// Null stands for a monitor that is missing or cannot be read. Sizes and positions are physical
// pixels, because build makes the process DPI aware per monitor.
Json monitor_json(HMONITOR monitor) {
  if (!monitor) return nullptr;
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return nullptr;
  // If shcore or its function is absent, 96 stays and the scale is 1.0; a monitor at 144 dpi gives
  // 144 / 96 = 1.5.
  UINT dpi_x = 96, dpi_y = 96;
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // shcore is loaded only here: the monitor's own scale.
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll"))
    if (auto get = reinterpret_cast<GetDpi>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor"))))
      get(monitor, 0, &dpi_x, &dpi_y);
  const RECT& r = info.rcMonitor;
  return Json{{"name", narrow(info.szDevice)},
              {"size", size_json(r.right - r.left, r.bottom - r.top)},
              {"position", point_json(r.left, r.top)},
              {"scaleFactor", dpi_x / 96.0}};
}

std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::string> out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) out = narrow(path);
  // The path has to be freed whether or not the call succeeded; a null pointer is accepted.
  CoTaskMemFree(path);
  return out;
}

bool is_folder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The default handler of target, as Explorer's "open" does it.
std::expected<void, std::string> shell_open(HWND hwnd, const std::string& target) {
  HINSTANCE r =
      ShellExecuteW(hwnd, L"open", widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW returns a number dressed as an HINSTANCE: above 32 means done, anything else is
  // an error code, such as 2 for a file that is not found.
  if (reinterpret_cast<INT_PTR>(r) > 32) return {};
  return std::unexpected(
      platform::win32::error_text(static_cast<unsigned long>(reinterpret_cast<INT_PTR>(r))));
}

}  // namespace

std::optional<std::string> WebView2App::user_folder(std::string_view which) {
  if (which == "home") return known_folder(FOLDERID_Profile);
  if (which == "download") return known_folder(FOLDERID_Downloads);
  if (which == "desktop") return known_folder(FOLDERID_Desktop);
  if (which == "document") return known_folder(FOLDERID_Documents);
  if (which == "picture") return known_folder(FOLDERID_Pictures);
  if (which == "video") return known_folder(FOLDERID_Videos);
  if (which == "audio") return known_folder(FOLDERID_Music);
  return std::nullopt;
}

// Work runs in the order it was added, when handle receives deferred_message. The queue is filled
// here and emptied there without a lock, so call this on the window's thread.
void WebView2App::defer(std::move_only_function<void()> work) {
  deferred_.push_back(std::move(work));
  PostMessageW(hwnd_, deferred_message, 0, 0);
}

bool WebView2App::window_active() { return hwnd_ && GetForegroundWindow() == hwnd_; }

// nullopt means that the name is not one of those below. The two actions, start_dragging and
// toggle_maximize, answer Json null, which does not say whether they took effect.
std::optional<Json> WebView2App::window_query(std::string_view q) {
  HWND hwnd = hwnd_;
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  RECT client{}, frame{};
  GetClientRect(hwnd, &client);
  GetWindowRect(hwnd, &frame);
  if (q == "title") {
    wchar_t title[512] = {};
    GetWindowTextW(hwnd, title, 512);
    return Json(narrow(title));
  }
  if (q == "theme") return Json(theme_);
  if (q == "scale_factor") return Json(GetDpiForWindow(hwnd) / 96.0);
  // The client rectangle starts at 0,0, so its right and bottom are already the width and height;
  // the frame is in screen coordinates and needs the subtraction.
  if (q == "inner_size") return Json(size_json(client.right, client.bottom));
  if (q == "outer_size") return Json(size_json(frame.right - frame.left, frame.bottom - frame.top));
  if (q == "outer_position") return Json(point_json(frame.left, frame.top));
  if (q == "inner_position") {
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    return Json(point_json(origin.x, origin.y));
  }
  if (q == "is_maximized") return Json(bool(IsZoomed(hwnd)));
  if (q == "is_minimized") return Json(bool(IsIconic(hwnd)));
  if (q == "is_fullscreen") return Json(false);
  if (q == "is_focused") return Json(window_active());
  if (q == "is_visible") return Json(bool(IsWindowVisible(hwnd)));
  if (q == "is_resizable") return Json((style & WS_THICKFRAME) != 0);
  if (q == "is_maximizable") return Json((style & WS_MAXIMIZEBOX) != 0);
  if (q == "is_minimizable") return Json((style & WS_MINIMIZEBOX) != 0);
  if (q == "is_decorated") return Json((style & WS_CAPTION) != 0);
  if (q == "is_closable") return Json(true);
  if (q == "cursor_position") {
    POINT p{};
    GetCursorPos(&p);
    return Json(point_json(p.x, p.y));
  }
  if (q == "current_monitor")
    return Json(monitor_json(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST)));
  if (q == "primary_monitor")
    return Json(monitor_json(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY)));
  if (q == "available_monitors") {
    Json list = Json::array();
    // The callback cannot capture, so the list travels as the LPARAM. The call returns only when
    // the listing is over, so a pointer to a local will do; returning FALSE would end the listing
    // early.
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM out) -> BOOL {
          reinterpret_cast<Json*>(out)->push_back(monitor_json(monitor));
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&list));
    return list;
  }
  if (q == "start_dragging") {
    // Only while the primary button is down, as the press on the header that asked for it:
    // the window then follows the pointer as if its title bar had been pressed.
    if (GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000) {
      POINT p{};
      GetCursorPos(&p);
      // The capture has to be given up before the caption press is handled: the window's move loop
      // needs the mouse for itself. Posting the press lets this call return first, as that loop
      // runs until the button is released.
      ReleaseCapture();
      PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
    }
    return Json(nullptr);
  }
  if (q == "toggle_maximize") {
    ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
    return Json(nullptr);
  }
  return std::nullopt;
}

// Dialogs are modal and run a message loop of their own: never inside the runtime's message
// callback, but on the next turn of the window's loop.
void WebView2App::file_dialog(const FileDialogRequest& request, Picked done) {
  defer([this, request, done = std::move(done)]() mutable {
    show_file_dialog(request, std::move(done));
  });
}

// Blocks until the dialog is closed. done gets nullopt if the dialog cannot be made and Json null
// if it was cancelled or gave no result; otherwise it gets a path, or an array of paths when
// multiple is set.
void WebView2App::show_file_dialog(const FileDialogRequest& request, Picked done) {
  const bool save = request.save;
  IFileDialog* dialog = nullptr;
  HRESULT made = save ? CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IFileSaveDialog, reinterpret_cast<void**>(&dialog))
                      : CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog));
  if (FAILED(made)) return done(std::nullopt);
  FILEOPENDIALOGOPTIONS flags = 0;
  // The dialog's defaults are read first and added to. FOS_FORCEFILESYSTEM keeps out items without
  // a file path, and FOS_NOCHANGEDIR keeps the dialog from moving the process's working directory.
  dialog->GetOptions(&flags);
  flags |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  if (request.directory) flags |= FOS_PICKFOLDERS;
  if (request.multiple) flags |= FOS_ALLOWMULTISELECT;
  dialog->SetOptions(flags);
  if (request.title) dialog->SetTitle(widen(*request.title).c_str());
  if (const auto& start = request.default_path) {
    std::wstring path = widen(*start);
    std::wstring folder = path;
    // A path that is not an existing folder is split: for C:\work\report.txt the dialog opens in
    // C:\work, and a save dialog also proposes report.txt. If C:\work does not exist either, the
    // dialog picks its own folder.
    if (!is_folder(path)) {
      std::filesystem::path p(path);
      folder = p.parent_path().wstring();
      if (save) dialog->SetFileName(p.filename().wstring().c_str());
    }
    IShellItem* item = nullptr;
    if (!folder.empty() && is_folder(folder) &&
        SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(&item)))) {
      dialog->SetFolder(item);
      item->Release();
    }
  }
  Json result = nullptr;
  // Gives null for an item without a file path; in a multiple choice such an entry stays in the
  // array as null.
  auto path_of = [](IShellItem* item) -> Json {
    PWSTR path = nullptr;
    Json out = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) out = narrow(path);
    CoTaskMemFree(path);
    return out;
  };
  // Show returns a failure code for a cancelled dialog too, so result stays null then.
  if (SUCCEEDED(dialog->Show(hwnd_))) {
    if (request.multiple) {
      IShellItemArray* items = nullptr;
      if (SUCCEEDED(static_cast<IFileOpenDialog*>(dialog)->GetResults(&items))) {
        result = Json::array();
        DWORD count = 0;
        items->GetCount(&count);
        for (DWORD i = 0; i < count; ++i) {
          IShellItem* item = nullptr;
          if (SUCCEEDED(items->GetItemAt(i, &item))) {
            result.push_back(path_of(item));
            item->Release();
          }
        }
        items->Release();
      }
    } else {
      IShellItem* item = nullptr;
      if (SUCCEEDED(dialog->GetResult(&item))) {
        result = path_of(item);
        item->Release();
      }
    }
  }
  dialog->Release();
  done(std::move(result));
}

void WebView2App::message_box(const MessageRequest& request,
                              std::move_only_function<void(bool)> done) {
  defer([this, request, done = std::move(done)]() mutable {
    UINT type = request.icon == MessageIcon::warning ? MB_ICONWARNING
                : request.icon == MessageIcon::error ? MB_ICONERROR
                : request.icon == MessageIcon::info  ? MB_ICONINFORMATION
                                                     : MB_ICONQUESTION;
    type |= request.buttons == MessageButtons::ok       ? MB_OK
            : request.buttons == MessageButtons::yes_no ? MB_YESNO
                                                        : MB_OKCANCEL;
    // Only Yes and OK count as agreement; No, Cancel and a box that could not be shown (0) report
    // false. A request without a title gets the product name.
    int pressed =
        MessageBoxW(hwnd_, widen(request.text).c_str(),
                    widen(request.title.value_or(std::string(config::product_name))).c_str(), type);
    done(pressed == IDYES || pressed == IDOK);
  });
}

// Runs at once rather than through defer, and done has been called by the time it returns. The
// same goes for open_folder and open_file, which share shell_open.
void WebView2App::open_url(const std::string& url, Opened done) { done(shell_open(hwnd_, url)); }

void WebView2App::open_folder(const std::string& path, Opened done) {
  done(shell_open(hwnd_, path));
}

void WebView2App::open_file(const std::string& path, Opened done) { done(shell_open(hwnd_, path)); }

// Explorer opens the item's folder with the item selected.
void WebView2App::reveal(const std::string& path, Opened done) {
  PIDLIST_ABSOLUTE item = nullptr;
  HRESULT r = SHParseDisplayName(widen(path).c_str(), nullptr, &item, 0, nullptr);
  // With a count of 0 the first argument is the item itself, not its folder. This step runs only
  // if the path was parsed, so r holds the error of the step that failed.
  if (SUCCEEDED(r)) r = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  CoTaskMemFree(item);
  if (FAILED(r))
    return done(std::unexpected(platform::win32::error_text(static_cast<unsigned long>(r))));
  done({});
}

}  // namespace tolvane::platform::webview2
