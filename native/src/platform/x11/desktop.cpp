// The desktop layer on X11: Xlib for windows, the pointer and the clipboard, XTest for keystrokes,
// and the freedesktop settings for the theme.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/x11/backend.h"

namespace tolvane::platform {
namespace x11 {
namespace {

// The connections this backend opened; their protocol errors are expected (windows come and go
// between two requests) and dropped. Never destroyed: a clipboard-serving thread may still use it
// while the process exits.
struct OwnDisplays {
  std::mutex mutex;
  std::set<Display*> displays;
  XErrorHandler previous_handler = nullptr;
};
OwnDisplays& own_displays() {
  static auto* registry = new OwnDisplays;
  return *registry;
}

int drop_own_errors(Display* display, XErrorEvent* error) {
  auto& own = own_displays();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(own.mutex);
    if (own.displays.contains(display)) return 0;
    previous = own.previous_handler;
  }
  return previous ? previous(display, error) : 0;
}

}  // namespace

Display* open_display() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  auto& own = own_displays();
  // Installed once, when the first connection of ours exists; a toolkit that set its handler
  // earlier keeps getting the errors of its own connections.
  static const bool installed = [&own] {
    const XErrorHandler previous = XSetErrorHandler(drop_own_errors);
    std::lock_guard lock(own.mutex);
    own.previous_handler = previous;
    return true;
  }();
  (void)installed;
  std::lock_guard lock(own.mutex);
  own.displays.insert(display);
  return display;
}

void close_display(Display* display) {
  if (!display) return;
  XCloseDisplay(display);
  auto& own = own_displays();
  std::lock_guard lock(own.mutex);
  own.displays.erase(display);
}

bool wait_for_event(Display* display, XEvent& event,
                    const std::function<bool(const XEvent&)>& match,
                    std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      if (match(event)) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && (fd.revents & (POLLERR | POLLHUP))) return false;
  }
}

namespace {

Window to_window(WindowHandle handle) { return static_cast<Window>(handle); }
WindowHandle to_handle(Window window) { return static_cast<WindowHandle>(window); }

bool has_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType,
                                        &type, &format, &count, &after, &data);
  if (data) XFree(data);
  return status == Success && type != None;
}

// One window id stored in a 32-bit WINDOW property; none when the property is missing or 0.
std::optional<Window> window_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<Window> result;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data) {
    // Xlib hands 32-bit items over as longs.
    const Window value = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (value != None) result = value;
  }
  if (data) XFree(data);
  return result;
}

class X11Desktop final : public DesktopLayer {
 public:
  WindowSystem window_system() const override { return WindowSystem::x11; }

  std::optional<ScreenPoint> cursor_position() override {
    Display* d = display();
    if (!d) return std::nullopt;
    Window root = None, child = None;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    // False when the pointer is on another screen of the display; its position there is still
    // the position under which the window is looked for.
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
    if (root == None) return std::nullopt;
    pointer_root_ = root;
    return ScreenPoint{root_x, root_y};
  }

  std::optional<WindowHandle> top_level_window_at(ScreenPoint point) override {
    Display* d = display();
    if (!d) return std::nullopt;
    const Window root = pointer_root_ != None ? pointer_root_ : DefaultRootWindow(d);
    // The root's child that holds the point, topmost first: the window manager's frame, or the
    // application's window itself when nothing reparents it.
    Window top = None;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(d, root, root, point.x, point.y, &x, &y, &top) || top == None) {
      return std::nullopt;
    }
    return to_handle(client_window(d, top));
  }

  WindowClass window_class(WindowHandle window) override {
    Display* d = display();
    if (!d) return {};
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(d, to_window(window), &hint)) return {};
    WindowClass result{hint.res_class ? hint.res_class : "", hint.res_name ? hint.res_name : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return result;
  }

  std::optional<WindowHandle> foreground_window() override {
    Display* d = display();
    if (!d) return std::nullopt;
    const Window root = DefaultRootWindow(d);
    if (auto active = window_property(d, root, atom("_NET_ACTIVE_WINDOW"))) {
      return to_handle(*active);
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
    return to_handle(focus);
  }

  void bring_to_front(WindowHandle handle) override {
    Display* d = display();
    if (!d) return;
    const Window window = to_window(handle);
    const Window root = DefaultRootWindow(d);
    if (window_manager_activates(d)) {
      // Sent as a pager would (source 2), which window managers honour without weighing it
      // against their focus-stealing rules.
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;
      event.xclient.data.l[1] = CurrentTime;
      event.xclient.data.l[2] = None;
      XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    // Without a window manager, or with one that ignores the request, stacking and focus are
    // set directly; a window that is not viewable refuses the focus, which is dropped.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable) {
      XRaiseWindow(d, window);
      XSetInputFocus(d, window, RevertToParent, CurrentTime);
    }
    XSync(d, False);
  }

  void send_keys(KeyRow row) override {
    Display* d = display();
    if (!d || !has_xtest(d)) return;
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const auto chord = [&](KeySym letter) {
      const KeyCode key = XKeysymToKeycode(d, letter);
      if (control == 0 || key == 0) return;
      XTestFakeKeyEvent(d, control, True, CurrentTime);
      XTestFakeKeyEvent(d, key, True, CurrentTime);
      XTestFakeKeyEvent(d, key, False, CurrentTime);
      XTestFakeKeyEvent(d, control, False, CurrentTime);
    };
    switch (row) {
      case KeyRow::ctrl_l:
        chord(XK_l);
        break;
      case KeyRow::ctrl_c:
        chord(XK_c);
        break;
      case KeyRow::escape:
        if (const KeyCode escape = XKeysymToKeycode(d, XK_Escape); escape != 0) {
          XTestFakeKeyEvent(d, escape, True, CurrentTime);
          XTestFakeKeyEvent(d, escape, False, CurrentTime);
        }
        break;
    }
    XSync(d, False);
  }

  std::optional<std::string> read_clipboard_text() override {
    if (own_reader_) {
      if (OwnClipboard own = own_reader_(); own.owned) return std::move(own.text);
    }
    Display* d = display();
    if (!d) return std::nullopt;
    // A window for each read: an owner whose long transfer was given up on may still write to
    // the window it was sending to, and must not write into the next read.
    const Window window = requestor(d);
    auto text = read_clipboard(d, window);
    XDestroyWindow(d, window);
    return text;
  }

  bool write_clipboard_text(std::string_view text) override { return write_clipboard(text); }

  void set_own_clipboard_reader(std::function<OwnClipboard()> reader) override {
    own_reader_ = std::move(reader);
  }
  std::optional<std::string> served_clipboard_text() override { return served_clipboard(); }
  bool hand_over_clipboard() override { return hand_over_to_manager(); }
  void wait_until_clipboard_taken(std::chrono::steady_clock::time_point deadline) override {
    wait_until_taken(deadline);
  }

  // Either mark is enough: a session started by a display manager sets the type, a compositor
  // started by hand only its socket's name.
  bool wayland_session() const override {
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (socket && *socket) || (type && std::string_view(type) == "wayland");
  }

  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  ThemeSetting theme_setting() override { return read_theme_setting(); }

 private:
  // The connection is opened on first need and kept; a failed open is tried again next time.
  Display* display() {
    if (!display_) display_ = open_display();
    return display_;
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // The application's own window inside a top-level window: the one marked with WM_STATE by the
  // window manager, looked for breadth-first below a frame; failing that, the first one carrying
  // WM_CLASS; failing that, the top-level window itself.
  Window client_window(Display* d, Window top) {
    const Atom wm_state = atom("WM_STATE");
    if (has_property(d, top, wm_state)) return top;
    std::optional<Window> with_class;
    if (has_property(d, top, XA_WM_CLASS)) with_class = top;
    std::deque<Window> queue{top};
    // A frame holds a handful of windows; the bound keeps a hostile tree from stalling the call.
    for (int visited = 0; !queue.empty() && visited < 4096; ++visited) {
      const Window current = queue.front();
      queue.pop_front();
      Window root = None, parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, current, &root, &parent, &children, &count)) continue;
      const std::vector<Window> list(children, children + count);
      if (children) XFree(children);
      for (Window child : list) {
        if (has_property(d, child, wm_state)) return child;
        if (!with_class && has_property(d, child, XA_WM_CLASS)) with_class = child;
        queue.push_back(child);
      }
    }
    return with_class.value_or(top);
  }

  bool window_manager_activates(Display* d) {
    const Window root = DefaultRootWindow(d);
    const auto check = window_property(d, root, atom("_NET_SUPPORTING_WM_CHECK"));
    if (!check) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool supported = false;
    if (XGetWindowProperty(d, root, atom("_NET_SUPPORTED"), 0, 4096, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_ATOM && format == 32 && data) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(data);
      const Atom wanted = atom("_NET_ACTIVE_WINDOW");
      supported = std::find(atoms, atoms + count, wanted) != atoms + count;
    }
    if (data) XFree(data);
    return supported;
  }

  bool has_xtest(Display* d) {
    if (!xtest_checked_) {
      int event_base = 0, error_base = 0, major = 0, minor = 0;
      xtest_ = XTestQueryExtension(d, &event_base, &error_base, &major, &minor);
      xtest_checked_ = true;
    }
    return xtest_;
  }

  // A small unmapped window that receives the clipboard's answers.
  static Window requestor(Display* d) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PropertyChangeMask;
    return XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                         CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  }

  std::function<OwnClipboard()> own_reader_;
  Display* display_ = nullptr;
  Window pointer_root_ = None;
  bool xtest_checked_ = false;
  bool xtest_ = false;
};

}  // namespace
}  // namespace x11

DesktopLayer& desktop_layer() {
  static x11::X11Desktop layer;
  return layer;
}

}  // namespace tolvane::platform
