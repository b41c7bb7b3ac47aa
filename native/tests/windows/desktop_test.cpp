// The Windows desktop layer against the real window manager, clipboard and registry of the
// system it runs on.
#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/address_grab.h"
#include "desktop/theme.h"
#include "platform/desktop.h"
#include "platform/win32/text.h"

namespace tolvane {
namespace {

using platform::desktop_layer;

// ---------------------------------------------------------------------------------------------
// The theme setting.

const wchar_t* const personalize =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

class ThemeRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, personalize, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegDeleteValueW(key_, L"AppsUseLightTheme");
    RegCloseKey(key_);
  }
  void set(DWORD type, std::vector<BYTE> bytes) {
    ASSERT_EQ(RegSetValueExW(key_, L"AppsUseLightTheme", 0, type, bytes.data(),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  HKEY key_ = nullptr;
};

TEST_F(ThemeRegistry, ReadsOnlyAFourByteNumberOfTheTwo32BitTypes) {
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> bytes;
    bool dark;
  };
  const std::vector<Case> cases = {
      {"REG_DWORD 0", REG_DWORD, {0, 0, 0, 0}, true},
      {"REG_DWORD 1", REG_DWORD, {1, 0, 0, 0}, false},
      {"REG_DWORD 0x01000000", REG_DWORD, {0, 0, 0, 1}, false},
      {"REG_DWORD_BIG_ENDIAN 0", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 0}, true},
      {"REG_DWORD_BIG_ENDIAN 1", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, false},
      {"REG_SZ \"0\"", REG_SZ, {'0', 0, 0, 0}, false},
      {"REG_QWORD 0", REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"REG_BINARY four zero bytes", REG_BINARY, {0, 0, 0, 0}, false},
      {"REG_DWORD of three bytes", REG_DWORD, {0, 0, 0}, false},
      {"REG_DWORD of eight bytes", REG_DWORD, {0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"REG_NONE empty", REG_NONE, {}, false},
  };
  for (const auto& c : cases) {
    set(c.type, c.bytes);
    EXPECT_EQ(desktop::system_dark(), c.dark) << c.what;
  }
  // Every call reads anew: the same process sees the change.
  set(REG_DWORD, {0, 0, 0, 0});
  EXPECT_TRUE(desktop::system_dark());
  set(REG_DWORD, {1, 0, 0, 0});
  EXPECT_FALSE(desktop::system_dark());
}

TEST_F(ThemeRegistry, AValueLargerThanTheFirstBufferIsReadWhole) {
  std::vector<BYTE> big(5000, 0x5A);
  set(REG_BINARY, big);
  const auto setting = desktop_layer().theme_setting();
  ASSERT_TRUE(setting.apps_use_light_theme);
  EXPECT_EQ(setting.apps_use_light_theme->type, static_cast<std::uint32_t>(REG_BINARY));
  EXPECT_EQ(setting.apps_use_light_theme->data, big);
  EXPECT_FALSE(desktop::system_dark());
}

TEST_F(ThemeRegistry, AMissingValueOrKeyReadsAsLight) {
  RegDeleteValueW(key_, L"AppsUseLightTheme");
  EXPECT_FALSE(desktop_layer().theme_setting().apps_use_light_theme);
  EXPECT_FALSE(desktop::system_dark());

  // The whole key gone; made again afterwards for the fixture's tear-down.
  RegCloseKey(key_);
  key_ = nullptr;
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, personalize), ERROR_SUCCESS);
  EXPECT_FALSE(desktop::system_dark());
  SetUp();
}

// ---------------------------------------------------------------------------------------------
// The address grab, with a window of the browser engine's class made here standing in for a
// browser: it answers Ctrl+C by putting its address on the clipboard.

std::optional<std::wstring> clipboard_text() {
  std::optional<std::wstring> text;
  for (int i = 0; i < 20 && !OpenClipboard(nullptr); ++i) Sleep(10);
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      text = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return text;
}

// The DWORD in a registered format, when the clipboard holds that format.
std::optional<DWORD> clipboard_mark(const wchar_t* name) {
  std::optional<DWORD> value;
  const UINT format = RegisterClipboardFormatW(name);
  for (int i = 0; i < 20 && !OpenClipboard(nullptr); ++i) Sleep(10);
  if (HANDLE h = GetClipboardData(format)) {
    if (GlobalSize(h) >= sizeof(DWORD)) {
      if (auto* p = static_cast<const BYTE*>(GlobalLock(h))) {
        DWORD v = 0;
        std::memcpy(&v, p, sizeof v);
        value = v;
        GlobalUnlock(h);
      }
    }
  }
  CloseClipboard();
  return value;
}

void put_clipboard_text(const std::wstring& text) {
  for (int i = 0; i < 20 && !OpenClipboard(nullptr); ++i) Sleep(10);
  EmptyClipboard();
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
  std::memcpy(GlobalLock(h), text.c_str(), bytes);
  GlobalUnlock(h);
  SetClipboardData(CF_UNICODETEXT, h);
  CloseClipboard();
}

struct KeyEvent {
  UINT message;
  WPARAM key;
  bool operator==(const KeyEvent&) const = default;
};

// Two top-level windows on a thread of their own with its own message loop, as the browser and
// the application would be: the grab sleeps on the calling thread while the browser reacts.
class Desk {
 public:
  Desk(const wchar_t* browser_class, std::wstring address) : address_(std::move(address)) {
    thread_ = std::thread([this, browser_class] { run(browser_class); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~Desk() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

  HWND browser() const { return browser_; }
  HWND app() const { return app_; }
  std::vector<KeyEvent> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }

  // The keys once `count` of them have come, or as they stand after two seconds: synthesised
  // input reaches the window's thread asynchronously, the last key after the grab has returned.
  std::vector<KeyEvent> keys(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      if (auto now = keys(); now.size() >= count) return now;
      Sleep(10);
    }
    return keys();
  }

  // Puts the cursor over a child area of the browser window, and waits (within a bound) until the
  // system shows the window there: windows appear and the cursor moves asynchronously.
  void point_at_browser() const {
    for (int i = 0; i < 500; ++i) {
      RECT r{};
      GetWindowRect(child_, &r);
      SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      POINT p{};
      if (GetCursorPos(&p) && WindowFromPoint(p) == child_) return;
      Sleep(10);
    }
    ADD_FAILURE() << "the browser window never came under the cursor";
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<Desk*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && (message == WM_KEYDOWN || message == WM_KEYUP)) {
      std::lock_guard lock(self->mutex_);
      // Keys count only where the browser (or its page area) has the focus.
      if (hwnd == self->browser_ || hwnd == self->child_) self->keys_.push_back({message, w});
      if (message == WM_KEYDOWN && w == 'C' && (GetKeyState(VK_CONTROL) & 0x8000))
        put_clipboard_text(self->address_);
      return 0;
    }
    return DefWindowProcW(hwnd, message, w, l);
  }

  HWND make(const wchar_t* class_name, const wchar_t* title, int x, HWND parent = nullptr) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    RegisterClassExW(&wc);
    HWND hwnd = parent ? CreateWindowExW(0, class_name, title, WS_CHILD | WS_VISIBLE, 20, 20, 200,
                                         150, parent, nullptr, wc.hInstance, nullptr)
                       : CreateWindowExW(0, class_name, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x,
                                         100, 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return hwnd;
  }

  void run(const wchar_t* browser_class) {
    app_ = make(L"TolvaneTestApp", L"app", 600);
    browser_ = make(browser_class, L"browser", 100);
    // The page area of the browser: keys reach whichever of its windows has the focus, so the
    // browser's child gets them like the browser itself.
    child_ = make(L"TolvaneTestPage", L"page", 0, browser_);
    UpdateWindow(browser_);
    SetForegroundWindow(app_);
    {
      std::lock_guard lock(mutex_);
      thread_id_ = GetCurrentThreadId();
      started_ = true;
    }
    ready_.notify_all();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    DestroyWindow(browser_);
    DestroyWindow(app_);
  }

  std::wstring address_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  DWORD thread_id_ = 0;
  HWND app_ = nullptr;
  HWND browser_ = nullptr;
  HWND child_ = nullptr;
  std::vector<KeyEvent> keys_;
};

TEST(AddressGrab, BrowserWindowReceivesTheThreeRowsAndTheClipboardIsRestored) {
  Desk desk(L"Chrome_WidgetWin_1", L"  example.com/watch?v=\uD55C\n");
  put_clipboard_text(L"the user's secret");
  desk.point_at_browser();
  SetForegroundWindow(desk.app());

  auto& layer = desktop_layer();
  const auto point = layer.cursor_position();
  ASSERT_TRUE(point);
  const auto top = layer.top_level_window_at(*point);
  ASSERT_TRUE(top);
  EXPECT_EQ(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*top)), desk.browser());
  EXPECT_EQ(layer.window_class(*top).name, "Chrome_WidgetWin_1");

  const auto address = desktop::url_at_cursor();
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address, "https://example.com/watch?v=\xED\x95\x9C");

  const std::vector<KeyEvent> rows = {
      {WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'L'},     {WM_KEYUP, 'L'}, {WM_KEYUP, VK_CONTROL},
      {WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'C'},     {WM_KEYUP, 'C'}, {WM_KEYUP, VK_CONTROL},
      {WM_KEYDOWN, VK_ESCAPE},  {WM_KEYUP, VK_ESCAPE},
  };
  EXPECT_EQ(desk.keys(rows.size()), rows);

  EXPECT_EQ(clipboard_text(), L"the user's secret");
  // The restored text is kept out of the clipboard history, the cloud and monitors.
  EXPECT_TRUE(clipboard_mark(L"ExcludeClipboardContentFromMonitorProcessing"));
  EXPECT_EQ(clipboard_mark(L"CanIncludeInClipboardHistory"), 0u);
  EXPECT_EQ(clipboard_mark(L"CanUploadToCloudClipboard"), 0u);
  // The system may hand the focus over asynchronously: wait for it, within a bound.
  for (int i = 0; i < 200 && GetForegroundWindow() != desk.app(); ++i) Sleep(10);
  EXPECT_EQ(GetForegroundWindow(), desk.app());
}

TEST(AddressGrab, NothingCopiedLeavesAnEmptyTextWhereNoTextWas) {
  Desk desk(L"MozillaWindowClass", L"");
  // A clipboard holding no text at all.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  desk.point_at_browser();

  const auto address = desktop::url_at_cursor();
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error(), desktop::grab_error::no_address);
  EXPECT_EQ(desk.keys(10).size(), 10u);
  EXPECT_EQ(clipboard_text(), L"");
}

TEST(AddressGrab, OtherWindowsAreLeftAlone) {
  Desk desk(L"Chrome_RenderWidgetHostHWND_Not_A_Browser", L"example.com");
  put_clipboard_text(L"untouched");
  desk.point_at_browser();

  const auto address = desktop::url_at_cursor();
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error(), desktop::grab_error::not_browser);
  EXPECT_TRUE(desk.keys().empty());
  EXPECT_EQ(clipboard_text(), L"untouched");
  EXPECT_FALSE(clipboard_mark(L"CanIncludeInClipboardHistory"));
}

TEST(AddressGrab, ClipboardTextCarriesEveryCharacter) {
  const std::string text = "\xED\x95\x9C \xF0\x9F\x8E\xAC tab\there";
  EXPECT_TRUE(desktop_layer().write_clipboard_text(text));
  EXPECT_EQ(desktop_layer().read_clipboard_text(), text);
  EXPECT_TRUE(desktop_layer().write_clipboard_text(""));
  EXPECT_EQ(desktop_layer().read_clipboard_text(), "");
}

}  // namespace
}  // namespace tolvane
