#pragma once
// Finds the installed web-view runtime and starts it, without the vendor's loader library: the
// runtime's own DLL is loaded and its environment-creating export called.
#include <windows.h>

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "platform/webview2/com.h"

namespace tolvane::platform::webview2 {

// Why no runtime can be used: a description for the log, and whether the one found is too old
// (the user is then told to update it rather than that it is missing).
struct RuntimeMissing {
  std::string description;
  bool too_old = false;
  std::wstring version;  // of the runtime that is too old
};

// The runtime's DLL, from the registry's record of the installed runtimes: the stable channel
// first, then Beta, Dev and Canary, each machine-wide then per user. Runtimes older than
// minimum_runtime_version are passed over.
std::expected<std::wstring, RuntimeMissing> find_runtime();

// "120.0.2210.91" as four numbers; nothing if it is not four numbers.
std::optional<std::array<unsigned, 4>> parse_runtime_version(std::wstring_view text);

// Loads the runtime's DLL and asks it for an environment with the given user data folder and
// options; the handler is called later, on this thread's message loop.
std::expected<void, std::string> create_environment(
    const std::wstring& runtime_dll, const std::wstring& user_data_folder,
    ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// What the user is told when there is no runtime that can be used.
std::wstring runtime_needed_message(const RuntimeMissing& why);

}  // namespace tolvane::platform::webview2
