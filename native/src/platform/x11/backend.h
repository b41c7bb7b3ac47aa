#pragma once
// What the files of the X11 desktop backend share among themselves.
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace tolvane::platform::x11 {

// Opens a display connection whose protocol errors (a window gone, a focus refused) are dropped
// instead of ending the process; errors on every other connection still go to whoever handled
// them before. Null when no X11 display can be opened.
Display* open_display();
void close_display(Display* display);

// Waits for the first event for which `match` holds, up to `deadline`; events that do not match
// are dropped. False on a timeout or a broken connection.
bool wait_for_event(Display* display, XEvent& event,
                    const std::function<bool(const XEvent&)>& match,
                    std::chrono::steady_clock::time_point deadline);

// The CLIPBOARD selection's text as UTF-8, asked of its owner through `display` for `requestor`
// (a window of that connection); none when nobody owns the selection, the owner offers no text or
// stops answering.
std::optional<std::string> read_clipboard(Display* display, Window requestor);

// Makes this text the CLIPBOARD selection's content, served from a thread of its own (with its own
// display connection) until another client takes the selection. False when the selection could not
// be taken.
bool write_clipboard(std::string_view text);

// The text the last write_clipboard serves; none once another client has taken the selection.
std::optional<std::string> served_clipboard();
// Asks the session's clipboard manager to keep a copy of the served text (CLIPBOARD_MANAGER,
// SAVE_TARGETS); false when no manager runs, nothing is served or the manager did not answer.
bool hand_over_to_manager();
// Blocks until the served text's selection is taken by another client, or until the deadline.
void wait_until_taken(std::chrono::steady_clock::time_point deadline);

// The theme settings of a freedesktop session: the settings portal, then GTK's own settings.
ThemeSetting read_theme_setting();

}  // namespace tolvane::platform::x11
