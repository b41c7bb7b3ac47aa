// Desktop notifications on Windows: a balloon from the application's tray icon. The icon is added
// with the first notification and stays until the window goes; a click on it or on its balloon
// brings the window forward.
#include <windows.h>

#include <shellapi.h>

#include "platform/webview2/app.h"
#include "platform/win32/text.h"

namespace tolvane::platform::webview2 {

using namespace tolvane::shell;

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

void WebView2App::notify(const std::string& title, const std::string& body,
                         std::move_only_function<void(bool)> done) {
  // The shell's tray is another process: not from inside the runtime's message callback.
  defer([this, title, body, done = std::move(done)]() mutable {
    show_notification(title, body, std::move(done));
  });
}

// Tells whether a balloon was shown; a shell without a notification area shows none.
void WebView2App::show_notification(const std::string& title, const std::string& body,
                                    std::move_only_function<void(bool)> done) {
  const HWND hwnd = hwnd_;
  if (!hwnd) return done(false);
  if (!tray_icon_ && !add_tray_icon()) return done(false);
  NOTIFYICONDATAW data = icon_data(hwnd);
  data.uFlags = NIF_INFO;
  // The balloon shows the application's own icon, in the large size where the shell has room.
  data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  data.hBalloonIcon = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd, GCLP_HICON));
  put_text(data.szInfoTitle, title);
  put_text(data.szInfo, body);
  done(bool(Shell_NotifyIconW(NIM_MODIFY, &data)));
}

bool WebView2App::add_tray_icon() {
  NOTIFYICONDATAW data = icon_data(hwnd_);
  data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = tray_message;
  // The small icon of the window's class: the one the title bar shows.
  data.hIcon = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd_, GCLP_HICONSM));
  put_text(data.szTip, config::product_name);
  tray_icon_ = Shell_NotifyIconW(NIM_ADD, &data);
  return tray_icon_;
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

}  // namespace tolvane::platform::webview2
