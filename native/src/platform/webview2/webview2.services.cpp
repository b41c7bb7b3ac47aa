// The shell services the page is granted, on Windows: the window's queries and its two actions,
// known folders, the folder picker and message boxes, the opener and notifications.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <filesystem>

#include "platform/process.h"
#include "platform/webview2/webview2.app.h"
#include "platform/win32/text.h"

namespace tolvane::shell {

namespace {

using platform::win32::narrow;
using platform::win32::widen;

Json size_json(LONG w, LONG h) { return Json{{"width", w}, {"height", h}}; }
Json point_json(LONG x, LONG y) { return Json{{"x", x}, {"y", y}}; }

// Gives JSON null for a missing monitor or a failed query, so one unreadable monitor shows up as a
// null entry in the list instead of failing the whole request.
Json monitor_json(HMONITOR monitor) {
  if (!monitor) return nullptr;
  MONITORINFOEXW info{};
  // The size of the EX structure is what tells GetMonitorInfoW to fill in szDevice too.
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return nullptr;
  // 96 DPI is a scale of 1.0, so that is the answer when the per-monitor lookup is unavailable. A
  // monitor at 144 DPI gives 144 / 96.0 = 1.5.
  UINT dpi_x = 96, dpi_y = 96;
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // shcore is loaded only here: the monitor's own scale.
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll"))
    if (auto get = reinterpret_cast<GetDpi>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor"))))
      get(monitor, 0, &dpi_x, &dpi_y);
  // Coordinates are those of the virtual desktop: a monitor spanning 1920 to 3840 has x 1920 and
  // width 1920, and one left of the primary has a negative x.
  const RECT& r = info.rcMonitor;
  return Json{{"name", narrow(info.szDevice)},
              {"size", size_json(r.right - r.left, r.bottom - r.top)},
              {"position", point_json(r.left, r.top)},
              {"scaleFactor", dpi_x / 96.0}};
}

// A missing key and a value of another type both give nullopt, so callers cannot tell them apart.
// An empty string counts as present.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts: a missing key, the number 1 and the string "true" all read as false.
bool bool_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::string> out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) out = narrow(path);
  // The buffer belongs to the caller and is to be freed even when the call fails; CoTaskMemFree
  // ignores a null pointer.
  CoTaskMemFree(path);
  return out;
}

std::optional<std::string> user_folder(std::string_view which) {
  if (which == "home") return known_folder(FOLDERID_Profile);
  if (which == "download") return known_folder(FOLDERID_Downloads);
  if (which == "desktop") return known_folder(FOLDERID_Desktop);
  if (which == "document") return known_folder(FOLDERID_Documents);
  if (which == "picture") return known_folder(FOLDERID_Pictures);
  if (which == "video") return known_folder(FOLDERID_Videos);
  if (which == "audio") return known_folder(FOLDERID_Music);
  // Unlike the others this is not a known folder of the user. When resource_dir has no answer,
  // control falls through to nullopt, as for an unknown name.
  if (which == "resource") {
    if (auto dir = platform::resource_dir()) return platform::path_to_utf8(*dir);
  }
  return std::nullopt;
}

DWORD attributes_of(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool is_folder(const std::wstring& path) {
  DWORD a = attributes_of(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
  // test a path that does not exist would pass as a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// ShellExecuteW returns a number dressed up as an HINSTANCE: above 32 means success, anything
// lower is an error code. Call this only for the lower values.
std::string shell_error(HINSTANCE result) {
  return "The opener failed: " +
         platform::win32::error_text(static_cast<unsigned long>(reinterpret_cast<INT_PTR>(result)));
}

}  // namespace

// Routes by prefix; each of the three prefixes is seven characters long, so "dialog.open" goes on
// as "open". Queries and the opener run at once, while dialogs and notifications are queued. The
// queued closures own copies of the name and arguments, since the caller's may be gone by the time
// they run.
void WebView2App::shell_service(std::string_view name, const Json& args, Answer answer) {
  if (name.starts_with("window.")) return window_query(name.substr(7), answer);
  if (name.starts_with("dialog.")) {
    // Dialogs are modal and run a message loop of their own: never inside the runtime's message
    // callback, but on the next turn of the window's loop.
    deferred_.push_back([this, which = std::string(name.substr(7)), args, a = std::move(answer)]() mutable {
      // Moving the answer out of the capture is why the closure is mutable, and it means the
      // closure can be run only once.
      dialog(which, args, std::move(a));
    });
    // Posted after the work is in deferred_, so the message never arrives ahead of the entry it
    // announces.
    PostMessageW(hwnd_, deferred_message, 0, 0);
    return;
  }
  if (name == "notification.notify") {
    // The shell's tray is another process: not from inside the runtime's message callback.
    deferred_.push_back([this, args, a = std::move(answer)]() mutable { notify(args, std::move(a)); });
    PostMessageW(hwnd_, deferred_message, 0, 0);
    return;
  }
  if (name.starts_with("opener.")) return opener(name.substr(7), args, std::move(answer));
  if (name == "path.dir") {
    auto which = text_arg(args, "dir");
    if (!which) return answer.reject("Invalid arguments for the shell service 'path.dir'.");
    if (auto dir = user_folder(*which)) return answer.resolve(*dir);
    return answer.reject("The folder '" + *which + "' is not known on this system.");
  }
  answer.reject("The shell service '" + std::string(name) + "' is not available.");
}

// Takes the answer by reference because nothing here outlives the call: each branch settles it
// before returning.
void WebView2App::window_query(std::string_view q, Answer& answer) {
  HWND hwnd = hwnd_;
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  RECT client{}, frame{};
  GetClientRect(hwnd, &client);
  GetWindowRect(hwnd, &frame);
  if (q == "title") {
    // A title longer than 511 characters is cut, as the last place is kept for the terminator.
    wchar_t title[512] = {};
    GetWindowTextW(hwnd, title, 512);
    return answer.resolve(narrow(title));
  }
  if (q == "theme") return answer.resolve(theme_);
  if (q == "scale_factor") return answer.resolve(GetDpiForWindow(hwnd) / 96.0);
  // A client rectangle starts at 0,0, so its right and bottom edges are already the width and
  // height. The frame is in screen coordinates and needs the subtraction.
  if (q == "inner_size") return answer.resolve(size_json(client.right, client.bottom));
  if (q == "outer_size") return answer.resolve(size_json(frame.right - frame.left, frame.bottom - frame.top));
  if (q == "outer_position") return answer.resolve(point_json(frame.left, frame.top));
  if (q == "inner_position") {
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    return answer.resolve(point_json(origin.x, origin.y));
  }
  if (q == "is_maximized") return answer.resolve(bool(IsZoomed(hwnd)));
  if (q == "is_minimized") return answer.resolve(bool(IsIconic(hwnd)));
  if (q == "is_fullscreen") return answer.resolve(false);
  if (q == "is_focused") return answer.resolve(GetForegroundWindow() == hwnd);
  if (q == "is_visible") return answer.resolve(bool(IsWindowVisible(hwnd)));
  if (q == "is_resizable") return answer.resolve((style & WS_THICKFRAME) != 0);
  if (q == "is_maximizable") return answer.resolve((style & WS_MAXIMIZEBOX) != 0);
  if (q == "is_minimizable") return answer.resolve((style & WS_MINIMIZEBOX) != 0);
  if (q == "is_decorated") return answer.resolve((style & WS_CAPTION) != 0);
  if (q == "is_closable") return answer.resolve(true);
  if (q == "cursor_position") {
    POINT p{};
    GetCursorPos(&p);
    return answer.resolve(point_json(p.x, p.y));
  }
  if (q == "current_monitor") return answer.resolve(monitor_json(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST)));
  // The origin of the virtual desktop lies on the primary monitor, whatever the arrangement of the
  // others.
  if (q == "primary_monitor") return answer.resolve(monitor_json(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY)));
  if (q == "available_monitors") {
    Json list = Json::array();
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM out) -> BOOL {
          // The callback cannot capture, so the list travels as the LPARAM. EnumDisplayMonitors
          // returns only after the last callback, which keeps the pointer to the local valid; TRUE
          // continues the enumeration.
          reinterpret_cast<Json*>(out)->push_back(monitor_json(monitor));
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&list));
    return answer.resolve(std::move(list));
  }
  if (q == "start_dragging") {
    // Only while the primary button is down, as the press on the header that asked for it:
    // the window then follows the pointer as if its title bar had been pressed.
    if (GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000) {
      POINT p{};
      GetCursorPos(&p);
      // The press in the page may have captured the mouse; the capture has to end before the
      // window's move loop can follow the pointer. The message is posted, not sent, so that this
      // modal loop starts after the query has been answered.
      ReleaseCapture();
      PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
    }
    return answer.resolve(nullptr);
  }
  if (q == "toggle_maximize") {
    ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
    return answer.resolve(nullptr);
  }
  answer.reject("The window query '" + std::string(q) + "' is not available.");
}

// Blocks until the user closes the dialog. The file dialogs resolve to a path, an array of paths
// or null; the message boxes to null or a boolean. COM must be initialised on this thread.
void WebView2App::dialog(std::string_view name, const Json& args, Answer answer) {
  auto title = text_arg(args, "title");
  if (name == "open" || name == "save") {
    bool save = name == "save";
    bool multiple = !save && bool_arg(args, "multiple");
    IFileDialog* dialog = nullptr;
    HRESULT made = save ? CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IFileSaveDialog, reinterpret_cast<void**>(&dialog))
                        : CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog));
    if (FAILED(made)) return answer.reject("The file dialog cannot be shown.");
    FILEOPENDIALOGOPTIONS flags = 0;
    dialog->GetOptions(&flags);
    // Added to the dialog's default options, not replacing them. The first flag limits the choice
    // to items with a file system path, which path_of needs; the second keeps the process's
    // current directory as it was.
    flags |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    if (!save && bool_arg(args, "directory")) flags |= FOS_PICKFOLDERS;
    if (multiple) flags |= FOS_ALLOWMULTISELECT;
    dialog->SetOptions(flags);
    if (title) dialog->SetTitle(widen(*title).c_str());
    if (auto start = text_arg(args, "defaultPath"); start && !start->empty()) {
      std::wstring path = widen(*start);
      std::wstring folder = path;
      // For a save, "C:\Out\report.txt" opens in C:\Out with report.txt filled in; for an open,
      // only the folder is used. A bare "report.txt" has no parent, so the dialog keeps its own
      // starting folder.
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
    auto path_of = [](IShellItem* item) -> Json {
      PWSTR path = nullptr;
      Json out = nullptr;
      if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) out = narrow(path);
      CoTaskMemFree(path);
      return out;
    };
    // Cancelling also comes back as a failure code, so the result stays null.
    if (SUCCEEDED(dialog->Show(hwnd_))) {
      if (multiple) {
        IShellItemArray* items = nullptr;
        // The cast holds because multiple is set only when not saving, and then the object was
        // created as an IFileOpenDialog.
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
    return answer.resolve(std::move(result));
  }
  auto text = text_arg(args, "text");
  if (!text)
    return answer.reject("Invalid arguments for the shell service 'dialog." + std::string(name) +
                         "': the key 'text' must be a string.");
  auto kind = text_arg(args, "kind").value_or("info");
  // An explicit warning or error kind wins over the dialog's name; any other kind leaves the
  // choice to the name. An "ask" without a kind shows the question icon with Yes and No.
  UINT type = kind == "warning" ? MB_ICONWARNING
              : kind == "error" ? MB_ICONERROR
              : name == "message" ? MB_ICONINFORMATION
                                  : MB_ICONQUESTION;
  type |= name == "message" ? MB_OK : name == "ask" ? MB_YESNO : MB_OKCANCEL;
  int pressed = MessageBoxW(hwnd_, widen(*text).c_str(),
                            widen(title.value_or(std::string(config::product_name))).c_str(), type);
  if (name == "message") return answer.resolve(nullptr);
  // No, Cancel and a box that could not be shown all give false.
  answer.resolve(pressed == IDYES || pressed == IDOK);
}

void WebView2App::opener(std::string_view name, const Json& args, Answer answer) {
  const char* key = name == "open_url" ? "url" : "path";
  auto value = text_arg(args, key);
  if (!value)
    return answer.reject("Invalid arguments for the shell service 'opener." + std::string(name) +
                         "': the key '" + key + "' must be a string.");
  std::wstring wide = widen(*value);
  if (name == "open_url") {
    // Checked before the shell sees the text, because the "open" verb also launches programs and
    // files.
    if (!opener_allows_url(*value))
      return answer.reject("The opener does not open '" + *value +
                           "': only mailto:, tel:, http:// and https:// addresses are allowed.");
    HINSTANCE r = ShellExecuteW(hwnd_, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(r) <= 32) return answer.reject(shell_error(r));
    return answer.resolve(nullptr);
  }
  // A relative path would depend on the process's current directory, so both path actions refuse
  // it.
  bool absolute = !PathIsRelativeW(wide.c_str());
  if (name == "open_path") {
    // Only folders: opening a file with its default handler would run whatever it is.
    if (!absolute || !is_folder(wide))
      return answer.reject("Only an existing folder can be opened: '" + *value + "'.");
    HINSTANCE r = ShellExecuteW(hwnd_, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(r) <= 32) return answer.reject(shell_error(r));
    return answer.resolve(nullptr);
  }
  // reveal_item: Explorer opens the item's folder with the item selected.
  if (!absolute || attributes_of(wide) == INVALID_FILE_ATTRIBUTES)
    return answer.reject("There is nothing to show at '" + *value + "'.");
  PIDLIST_ABSOLUTE item = nullptr;
  HRESULT r = SHParseDisplayName(wide.c_str(), nullptr, &item, 0, nullptr);
  // With a count of zero, the item list names the item itself: its parent folder is opened and the
  // item selected there.
  if (SUCCEEDED(r)) r = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  // Runs on both outcomes; after a failed parse the pointer is null and the call does nothing.
  CoTaskMemFree(item);
  if (FAILED(r))
    return answer.reject("The opener failed: " + platform::win32::error_text(static_cast<unsigned long>(r)));
  answer.resolve(nullptr);
}

}  // namespace tolvane::shell
