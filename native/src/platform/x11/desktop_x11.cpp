#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <mutex>
#include <thread>

#include "platform/desktop.h"

namespace tolvane::platform {
namespace {

class X11Desktop final : public DesktopLayer {
 public:
  WindowSystem window_system() const override { return WindowSystem::x11; }

  std::optional<ScreenPoint> cursor_position() override {
    Display* d = display();
    if (!d) return std::nullopt;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &win_x, &win_y,
                       &mask)) {
      return std::nullopt;
    }
    return ScreenPoint{root_x, root_y};
  }

  std::optional<WindowHandle> top_level_window_at(ScreenPoint) override { return std::nullopt; }

  WindowClass window_class(WindowHandle) override { return {}; }

  std::optional<WindowHandle> foreground_window() override { return std::nullopt; }

  void bring_to_front(WindowHandle) override {}

  void send_keys(KeyRow) override {}

  std::optional<std::string> read_clipboard_text() override { return std::nullopt; }

  bool write_clipboard_text(std::string_view) override { return false; }

  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  ThemeSetting theme_setting() override { return {}; }

 private:
  // The connection is opened on first need and kept; a failed open is tried again next time.
  Display* display() {
    if (!display_) display_ = XOpenDisplay(nullptr);
    return display_;
  }

  Display* display_ = nullptr;
};

}  // namespace

DesktopLayer& desktop_layer() {
  static X11Desktop layer;
  return layer;
}

}  // namespace tolvane::platform
