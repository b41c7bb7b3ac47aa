#pragma once
// The options the host starts the runtime with. An elevated process (as on CI runners) has the
// runtime ignore the WEBVIEW2_* environment variables; only what is passed here counts.
#include <string>

#include "platform/webview2/com_handler.h"

namespace tolvane::platform::webview2 {

// The oldest runtime that has every interface the host calls: the context menu event
// (ICoreWebView2_11) is the newest of them.
inline constexpr const wchar_t* minimum_runtime_version = L"101.0.1185.39";

// A new options object, holding one reference. Its target version is the minimum above; its
// extra browser arguments are `arguments` (none when empty).
Ref<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring arguments);

// What test builds pass: a remote-debugging port for automation, from
// TOLVANE_REMOTE_DEBUGGING_PORT (digits only) or 9222.
std::wstring automation_browser_arguments();

}  // namespace tolvane::platform::webview2
