#pragma once
// The GTK side of the address grab's clipboard handling.

namespace tolvane::platform::gtk {

// Lets the grab read a text this process's own GTK clipboard holds (copied from the page, say)
// without a round trip through the display: the grab runs on GTK's thread, which could not
// answer the request. Call once, after GTK is initialised.
void share_own_clipboard();

// Before the process exits: gives the text the grab put back on the clipboard to the session's
// clipboard manager, where one runs.
void keep_clipboard_after_exit();

}  // namespace tolvane::platform::gtk
