#pragma once
// The window's private messages and its tray icon's number, shared with the stand-in runtime of
// the tests, which plays the shell's part in sending them.
#include <windows.h>

namespace tolvane::platform::webview2 {

inline constexpr UINT flush_message = WM_APP + 1;
inline constexpr UINT deferred_message = WM_APP + 2;
inline constexpr UINT restart_message = WM_APP + 3;
// What the shell sends about the tray icon: its low word says what happened (a click on the
// icon or on its balloon).
inline constexpr UINT tray_message = WM_APP + 4;
inline constexpr UINT tray_icon_id = 1;
// Show the window and bring it to the front (a later launch asked for it).
inline constexpr UINT raise_message = WM_APP + 5;

}  // namespace tolvane::platform::webview2
