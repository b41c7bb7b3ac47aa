#pragma once
// The script every backend injects into the page before the page's own scripts run: it defines
// window.__TOLVANE__ (commands, events, window queries, paths, dialogs, opener) on top of one
// message channel to the host.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::shell {

// post_expression: a JavaScript expression of one argument named `text` that hands a message to
// the host (for WebKitGTK `window.webkit.messageHandlers.tolvane.postMessage(text)`).
// secret: a per-run token the host expects on every message, so that only this script's own
// channel is listened to.
std::string bridge_script(std::string_view post_expression, std::string_view secret);

// The largest message the page may send, in bytes of UTF-8 on both sides: the page's own script
// refuses a larger call with an error, and the host never reads one.
inline constexpr std::size_t max_message_size = 16 * 1024 * 1024;

// The function the host calls with a batch of answers and events: one argument, the batch's JSON
// text (a string, which the page parses far faster than the same text compiled as a script).
inline constexpr std::string_view receive_function = "window.__TOLVANE_RECEIVE__";

// A script that calls the receive function with batch, for backends that can only run scripts.
std::string receive_script(std::string_view batch);

}  // namespace tolvane::shell
