// Desktop notifications on Windows: a balloon from the application's tray icon, shown only while
// the window is not in front (the page is in view otherwise). The icon is added with the first
// notification and stays until the window goes; a click on it or on its balloon brings the
// window forward.
#include <windows.h>

#include <shellapi.h>

#include "platform/webview2/webview2.app.h"
#include "platform/win32/text.h"

namespace tolvane::shell {

namespace {

using platform::win32::fit_utf16;
using platform::win32::widen;

template <std::size_t N>
void put_text(wchar_t (&field)[N], std::string_view text) {
  const std::wstring wide = widen(text);
  const std::wstring_view fitted = fit_utf16(wide, N - 1);
  fitted.copy(field, fitted.size());
  field[fitted.size()] = L'\0';
}

NOTIFYICONDATAW icon_data(HWND hwnd) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = tray_icon_id;
  return data;
}

}  // namespace

// Answers whether a balloon was shown; a shell without a notification area shows none.
void WebView2App::notify(const Json& args, Answer answer) {
  const auto title = args.find("title"), body = args.find("body");
  if (!args.is_object() || title == args.end() || body == args.end() || !title->is_string() ||
      !body->is_string())
    return answer.reject("Invalid arguments for the shell service 'notification.notify'.");
  const HWND hwnd = hwnd_;
  if (!hwnd || GetForegroundWindow() == hwnd) return answer.resolve(false);
  NOTIFYICONDATAW data = icon_data(hwnd);
  if (!tray_icon_) {
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = tray_message;
    // The small icon of the window's class: the one the title bar shows.
    data.hIcon = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd, GCLP_HICONSM));
    put_text(data.szTip, config::product_name);
    tray_icon_ = Shell_NotifyIconW(NIM_ADD, &data);
    if (!tray_icon_) return answer.resolve(false);
    data = icon_data(hwnd);
  }
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_USER;
  put_text(data.szInfoTitle, title->get_ref<const std::string&>());
  put_text(data.szInfo, body->get_ref<const std::string&>());
  answer.resolve(bool(Shell_NotifyIconW(NIM_MODIFY, &data)));
}

void WebView2App::bring_forward() {
  const HWND hwnd = hwnd_;
  if (!hwnd) return;
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

void WebView2App::remove_tray_icon() {
  if (!tray_icon_) return;
  NOTIFYICONDATAW data = icon_data(hwnd_);
  Shell_NotifyIconW(NIM_DELETE, &data);
  tray_icon_ = false;
}

}  // namespace tolvane::shell
