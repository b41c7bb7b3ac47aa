// The address grab through the X11 backend against real windows on the test display: a stand-in
// browser that answers Ctrl+L and Ctrl+C the way a browser's address field does, other programs
// holding the clipboard, and the program's own window that had the focus.
// GoogleTest comes before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/address_grab.h"
#include "platform/desktop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace grab_error = tolvane::desktop::grab_error;

bool layer_used = false;

std::expected<std::string, std::string> grab() {
  layer_used = true;
  return tolvane::desktop::url_at_cursor();
}

bool have_display() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

#define REQUIRE_DISPLAY() \
  if (!have_display()) GTEST_SKIP() << "no X11 display"

// A client of the test display running in a thread of its own: it polls its connection and a
// wake-up pipe, hands every event to `on_event`, and stops when asked.
class Client {
 public:
  Client() : display_(XOpenDisplay(nullptr)) {
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  }
  virtual ~Client() {
    stop();
    if (display_) XCloseDisplay(display_);
    close(wake_[0]);
    close(wake_[1]);
  }
  Display* display() const { return display_; }

  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    const char byte = 0;
    [[maybe_unused]] auto n = write(wake_[1], &byte, 1);
    thread_.join();
  }
  // Runs `work` on the client's thread, between two events, and waits for it.
  void on_thread(std::function<void()> work) {
    std::promise<void> done;
    {
      std::lock_guard lock(mutex_);
      work_.push_back([&] {
        work();
        done.set_value();
      });
    }
    const char byte = 1;
    [[maybe_unused]] auto n = write(wake_[1], &byte, 1);
    done.get_future().wait();
  }

 protected:
  virtual void on_event(XEvent& event) = 0;

 private:
  void run() {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        on_event(event);
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, 1000) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char byte = 0;
        if (read(wake_[0], &byte, 1) == 1 && byte == 0) return;
        std::vector<std::function<void()>> work;
        {
          std::lock_guard lock(mutex_);
          work.swap(work_);
        }
        for (auto& w : work) w();
        XFlush(display_);
      }
    }
  }

  Display* display_;
  int wake_[2];
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::function<void()>> work_;
};

Atom intern(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Answers a request for the CLIPBOARD's text with `text`; a target other than text is refused.
void answer_request(Display* d, const XSelectionRequestEvent& request, const std::string& text) {
  const Atom targets = intern(d, "TARGETS");
  const Atom utf8 = intern(d, "UTF8_STRING");
  Atom property = request.property;
  if (request.target == targets) {
    const Atom offered[] = {targets, utf8};
    XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 2);
  } else if (request.target == utf8) {
    XChangeProperty(d, request.requestor, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  } else {
    property = None;
  }
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = property;
  reply.xselection.time = request.time;
  XSendEvent(d, request.requestor, False, NoEventMask, &reply);
  XFlush(d);
}

Window make_window(Display* d, int x, int y, int width, int height, const char* instance,
                   const char* class_name, long events) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = events | StructureNotifyMask;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, width, height, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWEventMask, &attributes);
  if (instance) {
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(class_name)};
    XSetClassHint(d, w, &hint);
  }
  return w;
}

void map_and_wait(Display* d, Window w) {
  XMapRaised(d, w);
  XSync(d, False);
  XEvent event;
  XWindowEvent(d, w, StructureNotifyMask, &event);
  while (event.type != MapNotify) XWindowEvent(d, w, StructureNotifyMask, &event);
}

// Another program holding the clipboard: it answers with its text, or never answers at all. A
// long text is handed over piecewise (INCR), as toolkits do.
class ClipboardHolder final : public Client {
 public:
  static constexpr std::size_t piece = 64 * 1024;

  enum Holding { text, picture };

  // `piece_delay` makes it an owner that trickles a long text out, each piece just in time.
  ClipboardHolder(std::string held, bool answers, Holding kind = text,
                  std::chrono::milliseconds piece_delay = 0ms)
      : text_(std::move(held)), answers_(answers), kind_(kind), piece_delay_(piece_delay) {
    window_ = make_window(display(), 0, 0, 1, 1, nullptr, nullptr, 0);
    XSetSelectionOwner(display(), intern(display(), "CLIPBOARD"), window_, CurrentTime);
    XSync(display(), False);
    start();
  }
  // The thread stops before this object's part of it is gone.
  ~ClipboardHolder() override { stop(); }
  Window window() const { return window_; }
  std::atomic<int> requests{0};
  std::atomic<int> pieces_sent{0};

 protected:
  void on_event(XEvent& event) override {
    Display* d = display();
    if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete &&
        event.xproperty.window == incr_requestor_ && event.xproperty.atom == incr_property_) {
      std::this_thread::sleep_for(piece_delay_);
      const std::size_t length = std::min(piece, text_.size() - incr_sent_);
      XChangeProperty(d, incr_requestor_, incr_property_, intern(d, "UTF8_STRING"), 8,
                      PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text_.data() + incr_sent_),
                      static_cast<int>(length));
      incr_sent_ += length;
      ++pieces_sent;
      if (length == 0) incr_requestor_ = None;
      XFlush(d);
      return;
    }
    if (event.type != SelectionRequest) return;
    ++requests;
    if (!answers_) return;
    const auto& request = event.xselectionrequest;
    if (kind_ == picture) {
      // A picture and nothing else: every request for text is refused.
      XEvent refusal{};
      refusal.xselection.type = SelectionNotify;
      refusal.xselection.requestor = request.requestor;
      refusal.xselection.selection = request.selection;
      refusal.xselection.target = request.target;
      refusal.xselection.property = None;
      refusal.xselection.time = request.time;
      XSendEvent(d, request.requestor, False, NoEventMask, &refusal);
      XFlush(d);
      return;
    }
    if (text_.size() <= piece || request.target != intern(d, "UTF8_STRING")) {
      answer_request(d, request, text_);
      return;
    }
    incr_requestor_ = request.requestor;
    incr_property_ = request.property;
    incr_sent_ = 0;
    XSelectInput(d, request.requestor, PropertyChangeMask);
    const long size = static_cast<long>(text_.size());
    XChangeProperty(d, request.requestor, request.property, intern(d, "INCR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = request.property;
    reply.xselection.time = request.time;
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
    XFlush(d);
  }

 private:
  std::string text_;
  bool answers_;
  Holding kind_;
  std::chrono::milliseconds piece_delay_;
  Window window_;
  Window incr_requestor_ = None;
  Atom incr_property_ = None;
  std::size_t incr_sent_ = 0;
};

// A browser as the grab sees it: a top-level window with a browser's WM_CLASS and a content area
// inside it. Ctrl+L selects its address field, Ctrl+C then puts the address on the clipboard
// (when it has one to give), Escape leaves the field.
class StandInBrowser final : public Client {
 public:
  StandInBrowser(const char* instance, const char* class_name, std::optional<std::string> address)
      : address_(std::move(address)) {
    Display* d = display();
    window_ =
        make_window(d, 100, 100, 500, 400, instance, class_name, KeyPressMask | FocusChangeMask);
    XSetWindowAttributes attributes{};
    content_ = XCreateWindow(d, window_, 0, 60, 500, 340, 0, CopyFromParent, InputOutput,
                             CopyFromParent, 0, &attributes);
    XMapWindow(d, content_);
    map_and_wait(d, window_);
    start();
  }
  ~StandInBrowser() override { stop(); }
  Window window() const { return window_; }

  std::vector<std::string> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  bool had_focus_for_keys() const { return focused_for_keys_; }

 protected:
  void on_event(XEvent& event) override {
    Display* d = display();
    if (event.type == FocusIn && event.xfocus.window == window_) focused_ = true;
    if (event.type == FocusOut && event.xfocus.window == window_) focused_ = false;
    if (event.type == SelectionRequest) answer_request(d, event.xselectionrequest, *copied_);
    if (event.type != KeyPress) return;
    const KeySym key = XLookupKeysym(&event.xkey, 0);
    const bool control = event.xkey.state & ControlMask;
    std::string name;
    if (control && key == XK_l) {
      name = "Ctrl+L";
      selected_ = true;
    } else if (control && key == XK_c) {
      name = "Ctrl+C";
      if (selected_ && address_) {
        copied_ = address_;
        XSetSelectionOwner(d, intern(d, "CLIPBOARD"), window_, event.xkey.time);
      }
    } else if (key == XK_Escape) {
      name = "Escape";
      selected_ = false;
    } else if (key == XK_Control_L) {
      return;
    } else {
      name = XKeysymToString(key) ? XKeysymToString(key) : "?";
    }
    if (!focused_) focused_for_keys_ = false;
    std::lock_guard lock(mutex_);
    keys_.push_back(name);
  }

 private:
  std::optional<std::string> address_;
  std::optional<std::string> copied_;
  Window window_;
  Window content_;
  bool selected_ = false;
  bool focused_ = false;
  std::atomic<bool> focused_for_keys_{true};
  std::mutex mutex_;
  std::vector<std::string> keys_;
};

// The test's own look at the display.
class DesktopX11Grab : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    // The test display is X11 whatever session the tests were started from.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr) << "the display cannot be opened";
    // Start from an empty clipboard and nothing focused.
    XSetSelectionOwner(d_, clipboard(), None, CurrentTime);
    XSetInputFocus(d_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(d_, False);
  }
  void TearDown() override {
    if (d_) {
      for (Window w : windows_) XDestroyWindow(d_, w);
      XCloseDisplay(d_);
    }
  }

  Atom clipboard() { return intern(d_, "CLIPBOARD"); }

  void point_at(int x, int y) {
    XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, x, y);
    XSync(d_, False);
  }

  // The program's own window, focused as it is when the user releases the target picker.
  Window own_window() {
    const Window w = make_window(d_, 900, 500, 200, 150, "tolvane", "Tolvane", 0);
    windows_.push_back(w);
    map_and_wait(d_, w);
    XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    XSync(d_, False);
    return w;
  }

  Window focus() {
    Window w = None;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    return w;
  }

  // The clipboard's text as another program would read it, a long one piecewise; none when nobody
  // answers with text.
  std::optional<std::string> clipboard_text() {
    if (XGetSelectionOwner(d_, clipboard()) == None) return std::nullopt;
    const Window w = make_window(d_, 0, 0, 1, 1, nullptr, nullptr, PropertyChangeMask);
    const Atom property = intern(d_, "TEST_READ");
    XConvertSelection(d_, clipboard(), intern(d_, "UTF8_STRING"), property, w, CurrentTime);
    XFlush(d_);
    const auto deadline = Clock::now() + 5s;
    const auto next = [&](int type, XEvent& event) {
      while (Clock::now() < deadline) {
        if (XCheckTypedWindowEvent(d_, w, type, &event)) {
          if (type != PropertyNotify ||
              (event.xproperty.atom == property && event.xproperty.state == PropertyNewValue)) {
            return true;
          }
          continue;
        }
        std::this_thread::sleep_for(1ms);
      }
      return false;
    };
    const auto take = [&](Atom& type) {
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(d_, w, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                         &after, &data);
      std::string bytes = data ? std::string(reinterpret_cast<char*>(data), count) : "";
      if (data) XFree(data);
      return bytes;
    };
    std::optional<std::string> text;
    XEvent event;
    if (next(SelectionNotify, event) && event.xselection.property != None) {
      // Changes to the property from before the answer (the owner writing it) are not pieces.
      while (XCheckTypedWindowEvent(d_, w, PropertyNotify, &event)) {
      }
      Atom type = None;
      text = take(type);
      if (type == intern(d_, "INCR")) {
        text = "";
        for (;;) {
          if (!next(PropertyNotify, event)) {
            text = "(transfer stalled)";
            break;
          }
          const std::string part = take(type);
          if (part.empty()) break;
          *text += part;
        }
      }
    }
    XDestroyWindow(d_, w);
    return text;
  }

  Display* d_ = nullptr;
  std::vector<Window> windows_;
};

TEST_F(DesktopX11Grab, AddressFromABrowserWithTheClipboardAndFocusGivenBack) {
  const Window own = own_window();
  ClipboardHolder holder("the user's text", true);
  StandInBrowser browser("chromium", "Chromium", "example.org/watch?v=42");
  // Over the page content, a child area of the browser's window.
  point_at(300, 300);

  const auto answer = grab();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "https://example.org/watch?v=42");
  EXPECT_EQ(browser.keys(), (std::vector<std::string>{"Ctrl+L", "Ctrl+C", "Escape"}));
  EXPECT_TRUE(browser.had_focus_for_keys());
  EXPECT_EQ(clipboard_text(), "the user's text");
  EXPECT_EQ(focus(), own);
}

TEST_F(DesktopX11Grab, FirefoxWindowAnswersToo) {
  own_window();
  StandInBrowser browser("Navigator", "firefox", "http://example.net/a");
  point_at(200, 120);
  const auto answer = grab();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "http://example.net/a");
}

// The browsers of other engines, and a Gecko fork known only by its window type.
TEST_F(DesktopX11Grab, OtherBrowsersAnswer) {
  own_window();
  const std::pair<const char*, const char*> classes[] = {
      {"epiphany", "Epiphany"}, {"org.gnome.Epiphany", "Org.gnome.Epiphany"},
      {"falkon", "falkon"},     {"konqueror", "konqueror"},
      {"Navigator", "zen"},
  };
  for (const auto& [instance, class_name] : classes) {
    StandInBrowser browser(instance, class_name, "example.org/b");
    point_at(300, 300);
    const auto answer = grab();
    ASSERT_TRUE(answer) << class_name << ": " << answer.error();
    EXPECT_EQ(*answer, "https://example.org/b") << class_name;
  }
}

// In a Wayland session the X server sees only XWayland's windows: a browser there is grabbed as
// on X11, and where no X11 window is found the answer says why.
TEST_F(DesktopX11Grab, WaylandSessionSeesOnlyXWaylandWindows) {
  setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  own_window();
  {
    StandInBrowser browser("Navigator", "firefox", "example.org/xw");
    point_at(300, 300);
    const auto answer = grab();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "https://example.org/xw");
  }
  point_at(5, 790);
  const auto answer = grab();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), grab_error::wayland);
}

TEST_F(DesktopX11Grab, NonBrowserWindowGetsNothing) {
  const Window own = own_window();
  ClipboardHolder holder("the user's text", true);
  StandInBrowser terminal("xterm", "XTerm", "example.org/should-not-be-copied");
  point_at(300, 300);

  const auto answer = grab();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), grab_error::not_browser);
  EXPECT_TRUE(terminal.keys().empty());
  // Untouched: the same owner, never asked for its text.
  EXPECT_EQ(XGetSelectionOwner(d_, clipboard()), holder.window());
  EXPECT_EQ(holder.requests, 0);
  EXPECT_EQ(focus(), own);
}

TEST_F(DesktopX11Grab, WindowWithoutClassIsNoBrowser) {
  own_window();
  StandInBrowser nameless(nullptr, nullptr, "example.org");
  point_at(300, 300);
  const auto answer = grab();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), grab_error::not_browser);
  EXPECT_TRUE(nameless.keys().empty());
}

TEST_F(DesktopX11Grab, BareRootHasNoWindow) {
  own_window();
  point_at(5, 790);
  const auto answer = grab();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), grab_error::no_window);
}

TEST_F(DesktopX11Grab, EmptyClipboardBeforeHoldsAnEmptyTextAfter) {
  own_window();
  StandInBrowser browser("google-chrome", "Google-chrome", "example.org/x");
  point_at(300, 300);
  ASSERT_EQ(XGetSelectionOwner(d_, clipboard()), static_cast<Window>(None));

  const auto answer = grab();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "https://example.org/x");
  EXPECT_EQ(clipboard_text(), "");
}

TEST_F(DesktopX11Grab, BrowserCopyingNothingLeavesTheUsersText) {
  const Window own = own_window();
  ClipboardHolder holder("keep me", true);
  StandInBrowser browser("chromium", "Chromium", std::nullopt);
  point_at(300, 300);

  const auto answer = grab();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), grab_error::no_address);
  EXPECT_EQ(browser.keys(), (std::vector<std::string>{"Ctrl+L", "Ctrl+C", "Escape"}));
  EXPECT_EQ(clipboard_text(), "keep me");
  EXPECT_EQ(focus(), own);
}

TEST_F(DesktopX11Grab, CopiedPhraseIsNoAddress) {
  own_window();
  ClipboardHolder holder("keep me", true);
  StandInBrowser browser("chromium", "Chromium", "search words here");
  point_at(300, 300);
  const auto answer = grab();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), grab_error::no_address);
  EXPECT_EQ(clipboard_text(), "keep me");
}

// A picture on the clipboard is not kept: afterwards the clipboard holds the empty text.
TEST_F(DesktopX11Grab, PictureBeforeLeavesAnEmptyText) {
  own_window();
  ClipboardHolder holder("\x89PNG", true, ClipboardHolder::picture);
  StandInBrowser browser("chromium", "Chromium", "example.org/p");
  point_at(300, 300);
  const auto answer = grab();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_GE(holder.requests, 1);
  EXPECT_EQ(clipboard_text(), "");
}

// A clipboard owner that never answers reads as holding no text: the grab still works, and the
// clipboard ends up with the empty text.
TEST_F(DesktopX11Grab, ClipboardOwnerThatNeverAnswers) {
  const Window own = own_window();
  ClipboardHolder silent("unreachable", false);
  StandInBrowser browser("chromium", "Chromium", "example.org/y");
  point_at(300, 300);

  const auto answer = grab();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "https://example.org/y");
  EXPECT_GE(silent.requests, 1);
  EXPECT_EQ(clipboard_text(), "");
  EXPECT_EQ(focus(), own);
}

// The text written back stays on the clipboard after the call, with its non-ASCII characters, and
// a long text comes back whole.
TEST_F(DesktopX11Grab, RestoredTextSurvivesTheCall) {
  own_window();
  const std::string text = "주소 · adresse — " + std::string(2000, 'x');
  {
    ClipboardHolder holder(text, true);
    StandInBrowser browser("chromium", "Chromium", "example.org/z");
    point_at(300, 300);
    ASSERT_TRUE(grab());
  }
  // Both the holder and the browser are gone; the text is served by the grab's own owner.
  EXPECT_EQ(clipboard_text(), text);
  EXPECT_EQ(clipboard_text(), text);
}

// A long text is read piecewise from its owner and served piecewise when it is put back.
TEST_F(DesktopX11Grab, LongTextComesBackWhole) {
  own_window();
  std::string text;
  for (int i = 0; text.size() < 1'500'000; ++i) text += "line " + std::to_string(i) + " 줄\n";
  {
    ClipboardHolder holder(text, true);
    StandInBrowser browser("chromium", "Chromium", "example.org/long");
    point_at(300, 300);
    const auto answer = grab();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "https://example.org/long");
    EXPECT_GT(holder.pieces_sent, 20);
  }
  const auto back = clipboard_text();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), text.size());
  EXPECT_TRUE(*back == text);
}

// An owner that hands a long text over so slowly that reading it all would hold the window for
// minutes: the read gives up, the grab still answers, and the clipboard ends with the empty text.
TEST_F(DesktopX11Grab, SlowLongTransferIsGivenUp) {
  // The owner may write to the window the reader gave up on and has destroyed since.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  own_window();
  constexpr int pieces = 200;
  const std::string text(pieces * ClipboardHolder::piece, 'x');
  ClipboardHolder slow(text, true, ClipboardHolder::text, 300ms);
  StandInBrowser browser("chromium", "Chromium", "example.org/slow");
  point_at(300, 300);

  const auto answer = grab();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "https://example.org/slow");
  EXPECT_GE(slow.pieces_sent, 1);
  EXPECT_LT(slow.pieces_sent, pieces);
  EXPECT_EQ(clipboard_text(), "");
}

// The page's own clipboard is owned by the thread that runs the grab and could never answer a
// request: the layer reads it in the process instead of asking the owner.
TEST_F(DesktopX11Grab, OwnToolkitsClipboardIsReadInProcess) {
  own_window();
  ClipboardHolder blocked("unreachable", false);
  const Window blocked_window = blocked.window();
  tolvane::platform::desktop_layer().set_own_clipboard_reader([this, blocked_window] {
    tolvane::platform::OwnClipboard own;
    if (XGetSelectionOwner(d_, clipboard()) != blocked_window) return own;
    own.owned = true;
    own.text = "copied from the page";
    return own;
  });
  StandInBrowser browser("chromium", "Chromium", "example.org/own");
  point_at(300, 300);

  const auto answer = grab();
  tolvane::platform::desktop_layer().set_own_clipboard_reader(nullptr);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "https://example.org/own");
  EXPECT_EQ(blocked.requests, 0);
  EXPECT_EQ(clipboard_text(), "copied from the page");
}

// A clipboard manager as the freedesktop convention has it: asked to convert CLIPBOARD_MANAGER to
// SAVE_TARGETS, it reads the clipboard's text from its owner, keeps it, then confirms.
class ClipboardManager final : public Client {
 public:
  explicit ClipboardManager(bool confirms) : confirms_(confirms) {
    window_ = make_window(display(), 0, 0, 1, 1, nullptr, nullptr, 0);
    XSetSelectionOwner(display(), intern(display(), "CLIPBOARD_MANAGER"), window_, CurrentTime);
    XSync(display(), False);
    start();
  }
  ~ClipboardManager() override { stop(); }
  std::optional<std::string> saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }

 protected:
  void on_event(XEvent& event) override {
    Display* d = display();
    if (event.type == SelectionRequest &&
        event.xselectionrequest.target == intern(d, "SAVE_TARGETS")) {
      pending_ = event.xselectionrequest;
      XConvertSelection(d, intern(d, "CLIPBOARD"), intern(d, "UTF8_STRING"),
                        intern(d, "MANAGER_COPY"), window_, CurrentTime);
      XFlush(d);
    } else if (event.type == SelectionNotify && pending_) {
      if (event.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, window_, event.xselection.property, 0, 1 << 20, True, AnyPropertyType,
                           &type, &format, &count, &after, &data);
        std::lock_guard lock(mutex_);
        saved_ = data ? std::string(reinterpret_cast<char*>(data), count) : "";
        if (data) XFree(data);
      }
      if (!confirms_) return;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = pending_->requestor;
      reply.xselection.selection = pending_->selection;
      reply.xselection.target = pending_->target;
      reply.xselection.property = pending_->property;
      reply.xselection.time = pending_->time;
      XSendEvent(d, pending_->requestor, False, NoEventMask, &reply);
      XFlush(d);
      pending_.reset();
    }
  }

 private:
  bool confirms_;
  Window window_;
  std::optional<XSelectionRequestEvent> pending_;
  std::mutex mutex_;
  std::optional<std::string> saved_;
};

// At exit the text the grab put back goes to the clipboard manager; without a manager, or with one
// that never confirms, the hand-over reports failure instead of waiting on.
TEST_F(DesktopX11Grab, RestoredTextIsHandedToTheClipboardManager) {
  own_window();
  auto& layer = tolvane::platform::desktop_layer();
  {
    ClipboardHolder holder("the user's text", true);
    StandInBrowser browser("chromium", "Chromium", "example.org/m");
    point_at(300, 300);
    ASSERT_TRUE(grab());
  }
  EXPECT_EQ(layer.served_clipboard_text(), "the user's text");
  EXPECT_FALSE(layer.hand_over_clipboard());  // no manager runs
  {
    ClipboardManager silent(false);
    EXPECT_FALSE(layer.hand_over_clipboard());
  }
  ClipboardManager manager(true);
  EXPECT_TRUE(layer.hand_over_clipboard());
  EXPECT_EQ(manager.saved(), "the user's text");
}

// The processes left behind to serve the clipboard on this display.
std::vector<pid_t> clipboard_keepers() {
  std::vector<pid_t> found;
  const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
  const auto read_all = [](const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.append(buffer, n);
      std::fclose(f);
    }
    return bytes;
  };
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = read_all("/proc/" + name + "/cmdline");
    if (command.find(std::string("--keep-clipboard") + '\0') == std::string::npos) continue;
    const std::string environment = read_all("/proc/" + name + "/environ");
    if (environment.find(display + '\0') == std::string::npos) continue;
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// The command-line tool returns at once, yet the text it put back stays on the clipboard after it
// has gone, until another program takes the clipboard.
TEST_F(DesktopX11Grab, ToolKeepsServingTheRestoredText) {
  own_window();
  ClipboardHolder holder("the user's text", true);
  StandInBrowser browser("chromium", "Chromium", "example.org/cli");
  point_at(300, 300);

  std::string output;
  FILE* tool = popen(TOLVANE_CLI " url_at_cursor", "r");
  ASSERT_NE(tool, nullptr);
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, tool)) > 0;)
    output.append(buffer, n);
  EXPECT_EQ(pclose(tool), 0);
  EXPECT_EQ(output, "\"https://example.org/cli\"\n");

  EXPECT_EQ(clipboard_text(), "the user's text");
  const auto keepers = clipboard_keepers();
  EXPECT_EQ(keepers.size(), 1u);

  // Another program takes the clipboard: the keeper ends.
  const Window w = make_window(d_, 0, 0, 1, 1, nullptr, nullptr, 0);
  windows_.push_back(w);
  XSetSelectionOwner(d_, clipboard(), w, CurrentTime);
  XSync(d_, False);
  const auto deadline = Clock::now() + 20s;
  while (!clipboard_keepers().empty() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  const auto left = clipboard_keepers();
  for (pid_t pid : left) kill(pid, SIGKILL);
  EXPECT_TRUE(left.empty()) << "the keeper did not end when the clipboard was taken";
}

// Runs last in a process, or alone: once the layer has its display it keeps it.
TEST(DesktopX11NoDisplay, PointerCannotBeRead) {
  if (layer_used) GTEST_SKIP() << "the layer already has a display in this process";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  const auto answer = grab();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), grab_error::no_cursor);
}

TEST(DesktopX11NoDisplay, WaylandWithoutXWaylandSaysSo) {
  if (layer_used) GTEST_SKIP() << "the layer already has a display in this process";
  unsetenv("DISPLAY");
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  const auto answer = grab();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), grab_error::wayland);
}

}  // namespace
