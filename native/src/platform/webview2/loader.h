#pragma once
// Finds the installed web-view runtime and starts it, without the vendor's loader library: the
// runtime's own DLL is loaded and its environment-creating export called.
#include <windows.h>

#include <expected>
#include <string>

#include "platform/webview2/webview2_com.h"

namespace tolvane::webview2 {

// The runtime's DLL, from the registry's record of the installed runtime.
std::expected<std::wstring, std::string> find_runtime();

// Loads the runtime's DLL and asks it for an environment with the given user data folder; the
// handler is called later, on this thread's message loop.
std::expected<void, std::string> create_environment(
    const std::wstring& runtime_dll, const std::wstring& user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// What the user is told when there is no runtime.
inline constexpr const wchar_t* missing_runtime_message =
    L"Tolvane needs the Microsoft Edge WebView2 Runtime, which was not found on this computer.\n\n"
    L"It is part of Windows 10 and Windows 11. If it has been removed, install the Evergreen "
    L"WebView2 Runtime from Microsoft's WebView2 page:\n"
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

}  // namespace tolvane::webview2
