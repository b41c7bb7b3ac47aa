#pragma once
// The desktop as the address grab and the theme query see it: the pointer, top-level windows,
// keystrokes, the clipboard's text and the theme setting. One backend per window system; the rules
// that decide what to do with these live in desktop/ and never look past this interface.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform {

// A position on the screen, in the window system's screen coordinates.
struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// A window, opaque to the rules: an HWND on Windows, an X11 window id on X11.
enum class WindowHandle : std::uintptr_t {};

// Which window system a backend speaks; it decides how a window's class is judged.
enum class WindowSystem { win32, x11 };

// What names the kind of a top-level window, as UTF-8 text; both parts empty when it cannot be
// read. Windows: `name` is the window class name and `instance` stays empty. X11: the two strings
// of WM_CLASS, `name` the class (res_class) and `instance` the instance name (res_name).
struct WindowClass {
  std::string name;
  std::string instance;
};

// The three keystroke rows of the grab. Each is delivered as one batch: Ctrl down, L down, L up,
// Ctrl up; Ctrl down, C down, C up, Ctrl up; Escape down, Escape up.
enum class KeyRow { ctrl_l, ctrl_c, escape };

// A registry value as stored: its type (REG_DWORD is 4, REG_DWORD_BIG_ENDIAN 5, REG_SZ 1, ...)
// and its bytes in full.
struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// The theme settings the backend could read, each absent when this system has no such setting or
// reading it failed. A backend fills only what its system offers.
struct ThemeSetting {
  // Windows: the value "AppsUseLightTheme" of the current user's key
  // Software\Microsoft\Windows\CurrentVersion\Themes\Personalize, opened with KEY_READ.
  std::optional<RegistryValue> apps_use_light_theme;
  // freedesktop settings portal: "org.freedesktop.appearance" "color-scheme" (0 no preference,
  // 1 prefer dark, 2 prefer light).
  std::optional<std::uint32_t> portal_color_scheme;
  // GNOME desktop interface settings: "color-scheme" ("default", "prefer-dark", "prefer-light").
  std::optional<std::string> gnome_color_scheme;
  // GTK: gtk-application-prefer-dark-theme, and the theme's name (GSettings "gtk-theme" where the
  // GNOME interface schema is installed, else gtk-theme-name of the user's GTK settings file).
  std::optional<bool> gtk_prefer_dark;
  std::optional<std::string> gtk_theme_name;
};

// The clipboard as this process's own toolkit holds it: whether the toolkit owns it, and its text
// then (none when it holds no text).
struct OwnClipboard {
  bool owned = false;
  std::optional<std::string> text;
};

// One backend. The calls are made from one thread at a time. Every call reports its failure
// through its result or not at all; none throws.
class DesktopLayer {
 public:
  virtual ~DesktopLayer() = default;

  virtual WindowSystem window_system() const = 0;

  // The mouse cursor's position; none when it cannot be read (no display, no pointer).
  virtual std::optional<ScreenPoint> cursor_position() = 0;
  // The top-level window at a point of the screen (for a child area, its top-level ancestor);
  // none when there is no window there.
  virtual std::optional<WindowHandle> top_level_window_at(ScreenPoint point) = 0;
  virtual WindowClass window_class(WindowHandle window) = 0;
  // The window that has the keyboard focus now; none when no window has it.
  virtual std::optional<WindowHandle> foreground_window() = 0;
  // Asks for the window to be brought to the front and given the focus; the outcome is not known.
  virtual void bring_to_front(WindowHandle window) = 0;
  // Sends one row of keystrokes to whatever has the focus; delivery is not confirmed.
  virtual void send_keys(KeyRow row) = 0;

  // The clipboard's text as UTF-8; none when it holds no text or cannot be read. Where the system
  // lets one program hold the clipboard open, opening it is tried up to six times, 5 ms apart.
  virtual std::optional<std::string> read_clipboard_text() = 0;
  // Replaces the whole clipboard with this text (the empty text is a valid content). The text stays
  // on the clipboard after the call returns. False when the clipboard could not be written.
  virtual bool write_clipboard_text(std::string_view text) = 0;

  // The toolkit of this process may own the clipboard on the very thread that runs the grab; a
  // request through the window system would then wait on that blocked thread. The shell hands
  // over a way to read that text in the process; it is called on the grab's thread.
  virtual void set_own_clipboard_reader(std::function<OwnClipboard()> reader) { (void)reader; }
  // The text this process serves on the clipboard since write_clipboard_text; none once another
  // program has taken the clipboard, or where the system keeps the text itself.
  virtual std::optional<std::string> served_clipboard_text() { return std::nullopt; }
  // Before the process exits: hands the text it serves to the session's clipboard manager, where
  // one runs, waiting a few seconds at most. True when a manager took a copy.
  virtual bool hand_over_clipboard() { return false; }
  // Blocks until another program takes the clipboard from this process, or until the deadline.
  virtual void wait_until_clipboard_taken(std::chrono::steady_clock::time_point deadline) {
    (void)deadline;
  }
  // Whether the session is a Wayland one, where the windows of Wayland clients are out of sight.
  virtual bool wayland_session() const { return false; }

  // Blocks the calling thread for this long.
  virtual void sleep(std::chrono::milliseconds duration) = 0;

  // Reads the theme settings anew; never fails, an unreadable setting is absent.
  virtual ThemeSetting theme_setting() = 0;
};

// This system's backend, provided by the platform folder the build picks. It lives as long as the
// process and opens what it needs (a display connection, say) only when first asked.
DesktopLayer& desktop_layer();

}  // namespace tolvane::platform
