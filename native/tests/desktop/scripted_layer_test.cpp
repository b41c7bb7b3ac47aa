// The grab and theme rules over a scripted desktop: every call the rules make is written down, so
// the tests can check the order of the steps, the waits and what is given back on each path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/address_grab.h"
#include "desktop/theme.h"
#include "platform/desktop.h"

namespace {

using namespace tolvane;
using platform::KeyRow;
using platform::WindowHandle;
using platform::WindowSystem;

// The two handles are plain numbers that nothing dereferences. They have to differ, because the
// log and the focus checks tell the browser from the program's own window by value alone.
constexpr auto browser = static_cast<WindowHandle>(0x4001);
constexpr auto own_window = static_cast<WindowHandle>(0x2001);

// Turns a handle into decimal text, so browser becomes "16385" and own_window "8193". The log and
// the expected lists both go through here, which keeps them comparable.
std::string name(WindowHandle w) { return std::to_string(static_cast<std::uintptr_t>(w)); }

// A fake desktop whose public fields a test sets before it calls a rule. Each override that stands
// for a step writes its log line before it looks at those fields, so a step that fails is still
// seen. window_system, wayland_session and theme_setting leave no line, so the log does not pin
// when or how often they are asked.
class ScriptedDesktop final : public platform::DesktopLayer {
 public:
  // What the desktop looks like.
  WindowSystem system = WindowSystem::win32;
  // This point shows up in the log as "window at 300,200". A change here has to be matched in the
  // expected lists below.
  std::optional<platform::ScreenPoint> cursor = platform::ScreenPoint{300, 200};
  std::optional<WindowHandle> window_under = browser;
  // The first string is the class name, the second the X11 instance name, which stays empty for
  // Windows classes.
  platform::WindowClass browser_class{"Chrome_WidgetWin_1", ""};
  // Starts as a window other than the browser, so a grab has to move the focus away and then back
  // for the checks on it to pass.
  std::optional<WindowHandle> foreground = own_window;
  // The clipboard: none stands for no text (a picture, say, or nothing at all).
  std::optional<std::string> clipboard = "the user's text";
  // Makes reads give no text, writes return false and Ctrl+C copy nothing, while the clipboard
  // field keeps its value.
  bool clipboard_fails = false;
  // What the browser puts on the clipboard when it gets Ctrl+C while its address is selected;
  // none when it copies nothing.
  std::optional<std::string> address_field = "www.example.com/watch?v=1";
  // Separate from system, so a test can describe a Wayland session with an X11 window system,
  // which is how XWayland looks.
  bool wayland = false;

  std::vector<std::string> log;
  platform::ThemeSetting theme;

  WindowSystem window_system() const override { return system; }
  bool wayland_session() const override { return wayland; }
  std::optional<platform::ScreenPoint> cursor_position() override {
    log.push_back("cursor");
    return cursor;
  }
  std::optional<WindowHandle> top_level_window_at(platform::ScreenPoint p) override {
    log.push_back("window at " + std::to_string(p.x) + "," + std::to_string(p.y));
    return window_under;
  }
  // Answers with browser_class whichever window is asked about. The handle in the log line is what
  // shows that the right one was.
  platform::WindowClass window_class(WindowHandle w) override {
    log.push_back("class of " + name(w));
    return browser_class;
  }
  std::optional<WindowHandle> foreground_window() override {
    log.push_back("foreground");
    return foreground;
  }
  // The focus moves at once and the call cannot fail. send_keys depends on it: keys sent before
  // the browser is in front are logged but do nothing.
  void bring_to_front(WindowHandle w) override {
    log.push_back("front " + name(w));
    foreground = w;
  }
  // Models just enough of a browser: Ctrl+L selects the address, and Ctrl+C copies it if that
  // selection was made first. Escape is logged and changes no state. Swapping the two Ctrl keys
  // would therefore leave the clipboard as it was.
  void send_keys(KeyRow row) override {
    log.push_back(row == KeyRow::ctrl_l ? "Ctrl+L" : row == KeyRow::ctrl_c ? "Ctrl+C" : "Escape");
    if (foreground != browser) return;
    if (row == KeyRow::ctrl_l) selected_ = true;
    // With no address_field the clipboard keeps what was there before the key. That is why the
    // rule blanks it first: otherwise an address the user had copied earlier would be read back as
    // if it came from the browser.
    if (row == KeyRow::ctrl_c && selected_ && address_field && !clipboard_fails) {
      clipboard = address_field;
    }
  }
  // A failing clipboard and one without text give the same answer, so the caller cannot tell them
  // apart here.
  std::optional<std::string> read_clipboard_text() override {
    log.push_back("read clipboard");
    if (clipboard_fails) return std::nullopt;
    return clipboard;
  }
  // The attempt is logged even when it fails, so a restore on an unusable clipboard still counts
  // as a step. The quotes make an empty write visible as a pair of quotes with nothing between.
  bool write_clipboard_text(std::string_view text) override {
    log.push_back("write clipboard \"" + std::string(text) + "\"");
    if (clipboard_fails) return false;
    clipboard = std::string(text);
    return true;
  }
  // No time passes. The wait is recorded in milliseconds, so the tests check its length and place
  // without slowing down.
  void sleep(std::chrono::milliseconds d) override {
    log.push_back("sleep " + std::to_string(d.count()));
  }
  platform::ThemeSetting theme_setting() override { return theme; }

 private:
  // Once set by Ctrl+L this is not cleared, not even by Escape. A second grab on the same object
  // would start with the address already selected, so the cases below each build a new desktop.
  bool selected_ = false;
};

const std::string no_cursor(desktop::grab_error::no_cursor);
const std::string no_window(desktop::grab_error::no_window);
const std::string not_browser(desktop::grab_error::not_browser);
const std::string no_address(desktop::grab_error::no_address);
// Inside the tests the bare name is this error text, while d.wayland is the session flag of the
// scripted desktop.
const std::string wayland(desktop::grab_error::wayland);

// The other tests compare with the constants themselves and would pass with any wording. This one
// fixes the words the user reads.
TEST(DesktopGrabRules, ErrorTextsAreExact) {
  EXPECT_EQ(no_cursor, "커서 위치를 읽지 못했습니다.");
  EXPECT_EQ(no_window, "창을 찾지 못했습니다.");
  EXPECT_EQ(not_browser, "브라우저 창 위에 놓아주세요.");
  EXPECT_EQ(no_address, "주소를 가져오지 못했습니다.");
}

TEST(DesktopGrabRules, StepsRunInOrderWithTheirWaits) {
  ScriptedDesktop desktop;
  const auto answer = desktop::url_at_cursor(desktop);
  ASSERT_TRUE(answer) << answer.error();
  // A browser running under XWayland is grabbed as on X11.
  ScriptedDesktop xwayland;
  xwayland.wayland = true;
  xwayland.system = WindowSystem::x11;
  xwayland.browser_class = {"Chromium", "chromium"};
  const auto xwayland_answer = desktop::url_at_cursor(xwayland);
  ASSERT_TRUE(xwayland_answer) << xwayland_answer.error();
  // The handles and the cursor are the same on both desktops, so equal logs mean that neither X11
  // nor the Wayland flag adds, drops or moves a step.
  EXPECT_EQ(xwayland.log, desktop.log);
  EXPECT_EQ(*answer, "https://www.example.com/watch?v=1");
  // The old focus and clipboard text are read before anything changes, since both are lost
  // afterwards. Each wait follows the action that needs time to take effect: 130 ms after the
  // focus change, 70 after Ctrl+L, 170 after Ctrl+C. The copied text is read before the restore
  // overwrites it, and the focus goes back last.
  const std::vector<std::string> expected = {
      "cursor",
      "window at 300,200",
      "class of " + name(browser),
      "foreground",
      "read clipboard",
      "write clipboard \"\"",
      "front " + name(browser),
      "sleep 130",
      "Ctrl+L",
      "sleep 70",
      "Ctrl+C",
      "sleep 170",
      "Escape",
      "read clipboard",
      "write clipboard \"the user's text\"",
      "front " + name(own_window),
  };
  EXPECT_EQ(desktop.log, expected);
  // The log shows which calls were made; these two lines check the state they leave behind.
  EXPECT_EQ(desktop.clipboard, "the user's text");
  EXPECT_EQ(desktop.foreground, own_window);
}

// Before the window test passes nothing outside the program changes: no keys, no clipboard
// access, no focus change.
TEST(DesktopGrabRules, FailuresBeforeTheGrabTouchNothing) {
  // arrange is a plain function pointer, so the lambdas in the table cannot capture. They change
  // the desktop they are given and nothing else.
  struct Case {
    const char* what;
    void (*arrange)(ScriptedDesktop&);
    std::string error;
    std::vector<std::string> log;
  };
  // Each case breaks one step, and its log has to end at that step. An extra call, even a harmless
  // read of the clipboard, fails the comparison.
  const std::vector<Case> cases = {
      {"cursor unreadable", [](ScriptedDesktop& d) { d.cursor.reset(); }, no_cursor, {"cursor"}},
      {"no window",
       [](ScriptedDesktop& d) { d.window_under.reset(); },
       no_window,
       {"cursor", "window at 300,200"}},
      {"not a browser",
       [](ScriptedDesktop& d) {
         // Only the class changes, not the handle, so the log still names browser.
         d.browser_class = {"Progman", ""};
       },
       not_browser,
       {"cursor", "window at 300,200", "class of " + name(browser)}},
      {"class unreadable",
       [](ScriptedDesktop& d) { d.browser_class = {}; },
       not_browser,
       {"cursor", "window at 300,200", "class of " + name(browser)}},
      // On Wayland the pointer and the windows of Wayland clients are out of sight.
      {"Wayland, pointer out of sight",
       [](ScriptedDesktop& d) {
         // The log is the same as for an unreadable cursor, but the session flag turns the answer
         // into the Wayland text. The window system stays win32 here, so the flag alone decides.
         d.wayland = true;
         d.cursor.reset();
       },
       wayland,
       {"cursor"}},
      {"Wayland, no X11 window there",
       [](ScriptedDesktop& d) {
         d.wayland = true;
         d.window_under.reset();
       },
       wayland,
       {"cursor", "window at 300,200"}},
  };
  for (const auto& c : cases) {
    ScriptedDesktop desktop;
    c.arrange(desktop);
    const auto answer = desktop::url_at_cursor(desktop);
    // An ASSERT leaves the whole test, not just this case. It is needed because error() may be
    // read only when there is no address.
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
    EXPECT_EQ(desktop.log, c.log) << c.what;
    EXPECT_EQ(desktop.clipboard, "the user's text") << c.what;
    EXPECT_EQ(desktop.foreground, own_window) << c.what;
  }
}

// Once past the window test, the clipboard and the focus come back on every path, whatever the
// browser copied.
TEST(DesktopGrabRules, ClipboardAndFocusComeBackOnEveryPath) {
  struct Case {
    const char* what;
    std::optional<std::string> clipboard_before;
    std::optional<std::string> copied;
    bool clipboard_fails;
    std::optional<WindowHandle> foreground_before;
    // Holds the address on success and the error text on failure, so one comparison covers both.
    std::string answer;
    std::optional<std::string> clipboard_after;
  };
  // A missing text comes back as an empty one because write_clipboard_text can put back text but
  // cannot express "none". With the unusable clipboard the field stays none, since both the
  // blanking and the restore fail, yet the focus must still return.
  const std::vector<Case> cases = {
      {"copied address", "old", "example.org/a", false, own_window, "https://example.org/a", "old"},
      {"nothing copied", "old", std::nullopt, false, own_window, no_address, "old"},
      {"copied a phrase", "old", "not an address", false, own_window, no_address, "old"},
      // A picture or nothing at all before the call: an empty text after it.
      {"no text before", std::nullopt, "example.org/a", false, own_window, "https://example.org/a",
       ""},
      {"no text before, nothing copied", std::nullopt, std::nullopt, false, own_window, no_address,
       ""},
      {"clipboard unusable", std::nullopt, "example.org/a", true, own_window, no_address,
       std::nullopt},
      {"no foreground window", "old", "example.org/a", false, std::nullopt, "https://example.org/a",
       "old"},
  };
  for (const auto& c : cases) {
    ScriptedDesktop desktop;
    desktop.clipboard = c.clipboard_before;
    desktop.address_field = c.copied;
    desktop.clipboard_fails = c.clipboard_fails;
    desktop.foreground = c.foreground_before;
    const auto answer = desktop::url_at_cursor(desktop);
    EXPECT_EQ(answer ? *answer : answer.error(), c.answer) << c.what;
    EXPECT_EQ(desktop.clipboard, c.clipboard_after) << c.what;
    // The last two things done are the restore of the clipboard and then, if a window had the
    // focus, giving it back.
    const auto& log = desktop.log;
    // Guards the index below: with fewer than two entries, size() - 2 would wrap round to a huge
    // number.
    ASSERT_GE(log.size(), 2u) << c.what;
    if (c.foreground_before) {
      EXPECT_EQ(log.back(), "front " + name(*c.foreground_before)) << c.what;
      // rfind with position 0 can match only at the start, so this is a prefix test. The text
      // written is left to the clipboard_after check, and a failed write counts as well.
      EXPECT_EQ(log[log.size() - 2].rfind("write clipboard", 0), 0u) << c.what;
      EXPECT_EQ(desktop.foreground, c.foreground_before) << c.what;
    } else {
      // With no earlier focus to return to, the restore must be the very last line, so a "front"
      // after it would fail here.
      EXPECT_EQ(log.back().rfind("write clipboard", 0), 0u) << c.what;
    }
  }
}

TEST(DesktopGrabRules, CopiedTextCleanUp) {
  struct Case {
    std::string copied;
    std::string answer;  // an address, or the fourth error text
  };
  // The text is trimmed, then refused if it is empty, holds a space or has no dot: "two words."
  // fails on the space, "localhost" on the dot, and "." passes. In bad UTF-8, a cut-off but valid
  // beginning becomes one U+FFFD, as with E2 82. Bytes that cannot belong together are replaced
  // one by one: E0 may not be followed by 80, nor ED by A0, so ED A0 80 gives three.
  const std::vector<Case> cases = {
      {"www.example.com/watch?v=1", "https://www.example.com/watch?v=1"},
      {"http://example.com/a", "http://example.com/a"},
      {"https://example.com/a", "https://example.com/a"},
      // The scheme test is case-sensitive.
      {"HTTPS://EXAMPLE.COM", "https://HTTPS://EXAMPLE.COM"},
      {"Http://example.com", "https://Http://example.com"},
      {"  \t example.com/x \r\n", "https://example.com/x"},
      // No-break space, ideographic space, line and paragraph separators, NEL: all White_Space.
      {"\u00A0\u3000example.com\u2028\u2029\u0085", "https://example.com"},
      {"\u2003\u202F\u205Fexample.com\u1680\u200A", "https://example.com"},
      // Zero-width space and BOM are not White_Space: they stay.
      {"\u200Bexample.com", "https://\u200Bexample.com"},
      // Only U+0020 inside is rejected; a tab inside is kept.
      {"example.com/a\tb", "https://example.com/a\tb"},
      {"example.com/a b", no_address},
      {"two words.", no_address},
      {"localhost", no_address},
      {"", no_address},
      {" \r\n\t\u00A0", no_address},
      {".", "https://."},
      {"예시.한국/경로", "https://예시.한국/경로"},
      // Bytes that are not UTF-8 cannot reach the page as they are.
      {"example.com/\xFF\xFE", "https://example.com/\uFFFD\uFFFD"},
      {"example.com/\xC3", "https://example.com/\uFFFD"},
      {"a.b\xE2\x82", "https://a.b\uFFFD"},
      {"a.b/\xE0\x80x", "https://a.b/\uFFFD\uFFFDx"},
      {"example.com/\xED\xA0\x80", "https://example.com/\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    const auto answer = desktop::address_from_copied_text(c.copied);
    EXPECT_EQ(answer ? *answer : answer.error(), c.answer) << "copied: " << c.copied;
  }
}

TEST(DesktopGrabRules, BrowserWindowsOnWindows) {
  struct Case {
    std::string name;
    bool browser;
  };
  // The two engines are matched differently: "Chrome_WidgetWin" may stand anywhere in the name,
  // while "MozillaWindowClass" has to be the whole name. Both are case-sensitive.
  const std::vector<Case> cases = {
      {"Chrome_WidgetWin_1", true},
      {"Chrome_WidgetWin_0", true},
      {"Chrome_WidgetWin", true},
      {"xChrome_WidgetWinx", true},  // contained anywhere: programs built on the engine pass too
      {"chrome_widgetwin_1", false},
      {"Chrome_WidgetWi", false},
      {"MozillaWindowClass", true},
      {"MozillaWindowClass2", false},
      {"MozillaDialogClass", false},
      {"mozillawindowclass", false},
      {"Notepad", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::is_browser_window(WindowSystem::win32, {c.name, ""}), c.browser) << c.name;
  }
}

TEST(DesktopGrabRules, BrowserWindowsOnX11) {
  struct Case {
    std::string instance;
    std::string name;
    bool browser;
  };
  // A window passes by a known class name, whatever its instance, as "Places" with "firefox" does,
  // or by the instance "Navigator" with a class that is not empty. Spellings are listed one by
  // one: "firefox" and "Firefox" both pass, but "chromium" in lower case does not.
  const std::vector<Case> cases = {
      {"chromium", "Chromium", true},
      {"chromium (/tmp/profile)", "Chromium", true},
      {"crx_abcdefghijklmnop", "Chromium", true},
      {"chromium-browser", "Chromium-browser", true},
      {"google-chrome", "Google-chrome", true},
      {"microsoft-edge", "Microsoft-edge", true},
      {"brave-browser", "Brave-browser", true},
      {"vivaldi-stable", "Vivaldi-stable", true},
      {"Navigator", "firefox", true},
      {"Navigator", "Firefox", true},
      {"Navigator", "firefox-esr", true},
      {"Navigator", "librewolf", true},
      {"Navigator", "Tor Browser", true},
      {"Navigator", "floorp", true},
      {"Navigator", "zen", true},
      {"epiphany", "Epiphany", true},
      {"org.gnome.Epiphany", "Org.gnome.Epiphany", true},
      {"falkon", "falkon", true},
      {"konqueror", "konqueror", true},
      // Another Gecko brand's browser window, by its instance name.
      {"Navigator", "SomeGeckoBrowser", true},
      {"Places", "firefox", true},
      {"Mail", "thunderbird", false},
      {"chromium", "chromium", false},  // the class is compared exactly
      {"xterm", "XTerm", false},
      {"Navigator", "", false},
      {"", "", false},
      // The Windows classes mean nothing on X11.
      {"", "Chrome_WidgetWin_1", false},
      {"", "MozillaWindowClass", false},
  };
  for (const auto& c : cases) {
    // The table puts the instance first, but WindowClass takes the class name first, so the two
    // are swapped here.
    EXPECT_EQ(desktop::is_browser_window(WindowSystem::x11, {c.name, c.instance}), c.browser)
        << c.instance << " / " << c.name;
  }
}

// A window that is not a browser but carries the engine's class gets the keys like a browser.
TEST(DesktopGrabRules, EngineBasedProgramGetsTheKeys) {
  ScriptedDesktop desktop;
  desktop.browser_class = {"Chrome_WidgetWin_1", ""};
  // Blank but present, so the copy does happen and the text is turned down only after trimming.
  desktop.address_field = "   ";
  const auto answer = desktop::url_at_cursor(desktop);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), no_address);
  // Exactly one of each: the keys are not tried again after a failure, and Escape is sent even
  // though no address came out.
  EXPECT_EQ(std::count(desktop.log.begin(), desktop.log.end(), "Ctrl+L"), 1);
  EXPECT_EQ(std::count(desktop.log.begin(), desktop.log.end(), "Escape"), 1);
}

// Takes the bytes in the order the registry stores them, so for type 4 the lowest byte comes
// first.
platform::RegistryValue reg(std::uint32_t type, std::vector<std::uint8_t> data) {
  return {type, std::move(data)};
}

TEST(DesktopThemeRules, RegistryValue) {
  struct Case {
    const char* what;
    std::optional<platform::RegistryValue> value;
    bool dark;
  };
  // Dark needs a 32-bit number, type 4 or 5, of exactly four bytes with the value 0. The bytes 0,
  // 1, 0, 0 read as 256 in type 4, so looking at the first byte alone would wrongly give dark.
  // Anything of another type or length, or missing, counts as light.
  const std::vector<Case> cases = {
      {"dword 0", reg(4, {0, 0, 0, 0}), true},
      {"dword 1", reg(4, {1, 0, 0, 0}), false},
      {"dword 256", reg(4, {0, 1, 0, 0}), false},
      {"dword 0xFFFFFFFF", reg(4, {0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"big-endian 0", reg(5, {0, 0, 0, 0}), true},
      {"big-endian 1", reg(5, {0, 0, 0, 1}), false},
      {"text \"0\"", reg(1, {'0', 0, 0, 0}), false},
      {"qword 0", reg(11, {0, 0, 0, 0, 0, 0, 0, 0}), false},
      {"dword of 8 bytes", reg(4, {0, 0, 0, 0, 0, 0, 0, 0}), false},
      {"dword of 2 bytes", reg(4, {0, 0}), false},
      {"binary 0", reg(3, {0, 0, 0, 0}), false},
      {"missing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    platform::ThemeSetting setting;
    setting.apps_use_light_theme = c.value;
    EXPECT_EQ(desktop::is_dark(setting), c.dark) << c.what;
  }
}

TEST(DesktopThemeRules, FreedesktopSettings) {
  using S = platform::ThemeSetting;
  struct Case {
    const char* what;
    S setting;
    bool dark;
  };
  // Starts from a setting where nothing was readable and applies the change, so a row names just
  // the sources it is about. The parameter is auto because each lambda has its own type.
  const auto with = [](auto change) {
    S s;
    change(s);
    return s;
  };
  // The sources are ranked. A portal value of 1 or 2 settles it; 0 leaves it to the rest, so
  // Adwaita-dark then gives dark. GNOME's prefer-light in turn beats the GTK dark preference. A
  // theme name counts by its ending, hyphen included: "Arc-Dark" is dark, "Arc-Darker" and plain
  // "dark" are not.
  const std::vector<Case> cases = {
      {"nothing readable", S{}, false},
      {"portal dark", with([](S& s) { s.portal_color_scheme = 1; }), true},
      {"portal light over a dark theme",
       with([](S& s) { s.portal_color_scheme = 2, s.gtk_theme_name = "Adwaita-dark"; }), false},
      {"portal without preference, dark theme",
       with([](S& s) { s.portal_color_scheme = 0, s.gtk_theme_name = "Adwaita-dark"; }), true},
      {"portal without preference, nothing else", with([](S& s) { s.portal_color_scheme = 0; }),
       false},
      {"unknown portal value", with([](S& s) { s.portal_color_scheme = 7; }), false},
      {"gnome prefer-dark", with([](S& s) { s.gnome_color_scheme = "prefer-dark"; }), true},
      {"gnome default, light theme",
       with([](S& s) { s.gnome_color_scheme = "default", s.gtk_theme_name = "Adwaita"; }), false},
      {"gnome prefer-light over prefer-dark-theme",
       with([](S& s) { s.gnome_color_scheme = "prefer-light", s.gtk_prefer_dark = true; }), false},
      {"gtk prefers dark", with([](S& s) { s.gtk_prefer_dark = true; }), true},
      {"theme ends in -dark", with([](S& s) { s.gtk_theme_name = "Yaru-dark"; }), true},
      {"theme ends in -Dark", with([](S& s) { s.gtk_theme_name = "Arc-Dark"; }), true},
      {"theme with dark inside", with([](S& s) { s.gtk_theme_name = "Arc-Darker"; }), false},
      {"theme named dark", with([](S& s) { s.gtk_theme_name = "dark"; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::is_dark(c.setting), c.dark) << c.what;
}

// The same desktop object is asked twice with its theme changed in between, so an answer
// remembered from the first call would fail the second check.
TEST(DesktopThemeRules, ReadsTheLayerAnewEachCall) {
  ScriptedDesktop desktop;
  desktop.theme.portal_color_scheme = 1;
  EXPECT_TRUE(desktop::system_dark(desktop));
  desktop.theme.portal_color_scheme = 2;
  EXPECT_FALSE(desktop::system_dark(desktop));
}

}  // namespace
