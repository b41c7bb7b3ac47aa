#pragma once
// Where the text a program put on the X11 clipboard lives in the process that wrote it, it would
// vanish when a short-lived program ends. As clipboard tools do, a copy of the program stays
// behind in the background, detached from the terminal and from the caller's pipes, and serves
// the text until another program takes the clipboard; the program's caller is not kept waiting.
// The keeper ends at the latest after 12 hours, or when the display goes, handing the text to a
// clipboard manager first.
#include <string_view>

namespace tolvane::platform::x11 {

// The command-line argument (alone) that makes the program run as the keeper.
inline constexpr std::string_view keep_clipboard_command = "--keep-clipboard";

// The keeper's own run, for a program started with keep_clipboard_command: takes the text from
// standard input, serves it, tells the starter on standard output ("1", or "0" when the clipboard
// could not be taken) and then serves until taken. The process's exit status.
int keep_clipboard();

// When this process serves clipboard text, starts a copy of itself (named `name` in its argument
// list) as the keeper of that text and waits until it has taken over. Bounded: a keeper that
// cannot start leaves the clipboard as it would have been.
void leave_clipboard_keeper(const char* name);

}  // namespace tolvane::platform::x11
