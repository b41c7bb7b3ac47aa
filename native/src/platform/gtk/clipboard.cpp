#include "platform/gtk/clipboard.h"

#include <gtk/gtk.h>

#include "platform/desktop.h"

namespace tolvane::platform::gtk {

void share_own_clipboard() {
  platform::desktop_layer().set_own_clipboard_reader([] {
    platform::OwnClipboard own;
    GdkDisplay* display = gdk_display_get_default();
    // Only a window of this process is known to GDK: another program's owner reads as none.
    if (!display || !gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD)) {
      return own;
    }
    own.owned = true;
    // With the owner in this process GTK calls its handler directly, so this does not spin a
    // main loop of its own.
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (gchar* text = gtk_clipboard_wait_for_text(clipboard)) {
      own.text = text;
      g_free(text);
    }
    return own;
  });
}

void keep_clipboard_after_exit() { platform::desktop_layer().hand_over_clipboard(); }

}  // namespace tolvane::platform::gtk
