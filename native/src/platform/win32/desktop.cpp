// The desktop layer on Windows: the cursor, top-level windows, keyboard input, the clipboard's
// Unicode text and the personalisation setting in the registry.
#include <windows.h>

#include <array>
#include <cstring>
#include <thread>

#include "platform/desktop.h"
#include "platform/win32/text.h"

namespace tolvane::platform {

namespace {

HWND to_hwnd(WindowHandle window) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}
WindowHandle from_hwnd(HWND hwnd) {
  return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd));
}

INPUT key(WORD virtual_key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.wScan = 0;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  input.ki.time = 0;
  input.ki.dwExtraInfo = 0;
  return input;
}

// Puts a DWORD in a registered clipboard format. Failures are ignored: the marks are advice to
// other programs, and the text itself is already on the clipboard.
void set_clipboard_dword(const wchar_t* format_name, DWORD value) {
  const UINT format = RegisterClipboardFormatW(format_name);
  if (format == 0) return;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
  if (!memory) return;
  if (void* data = GlobalLock(memory)) {
    std::memcpy(data, &value, sizeof value);
    GlobalUnlock(memory);
    if (SetClipboardData(format, memory)) return;  // the clipboard owns it now
  }
  GlobalFree(memory);
}

class Win32Desktop final : public DesktopLayer {
 public:
  WindowSystem window_system() const override { return WindowSystem::win32; }

  std::optional<ScreenPoint> cursor_position() override {
    POINT p{};
    if (!GetCursorPos(&p)) return std::nullopt;
    return ScreenPoint{p.x, p.y};
  }

  std::optional<WindowHandle> top_level_window_at(ScreenPoint point) override {
    HWND hit = WindowFromPoint(POINT{point.x, point.y});
    if (!hit) return std::nullopt;
    HWND root = GetAncestor(hit, GA_ROOT);
    if (!root) return std::nullopt;
    return from_hwnd(root);
  }

  WindowClass window_class(WindowHandle window) override {
    std::array<wchar_t, 256> name{};
    const int length = GetClassNameW(to_hwnd(window), name.data(), static_cast<int>(name.size()));
    if (length <= 0) return {};
    return WindowClass{
        win32::narrow(std::wstring_view(name.data(), static_cast<std::size_t>(length))), {}};
  }

  std::optional<WindowHandle> foreground_window() override {
    HWND hwnd = GetForegroundWindow();
    if (!hwnd) return std::nullopt;
    return from_hwnd(hwnd);
  }

  void bring_to_front(WindowHandle window) override { SetForegroundWindow(to_hwnd(window)); }

  void send_keys(KeyRow row) override {
    // Each row goes in one SendInput call, so no other input can come between its events.
    std::array<INPUT, 4> chord{};
    UINT count = 4;
    switch (row) {
      case KeyRow::ctrl_l:
      case KeyRow::ctrl_c: {
        const WORD letter = row == KeyRow::ctrl_l ? 0x4C : 0x43;
        chord = {key(VK_CONTROL, false), key(letter, false), key(letter, true),
                 key(VK_CONTROL, true)};
        break;
      }
      case KeyRow::escape:
        chord[0] = key(VK_ESCAPE, false);
        chord[1] = key(VK_ESCAPE, true);
        count = 2;
        break;
    }
    SendInput(count, chord.data(), sizeof(INPUT));
  }

  std::optional<std::string> read_clipboard_text() override {
    if (!open_clipboard(nullptr)) return std::nullopt;
    std::optional<std::string> text;
    if (HANDLE memory = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* data = static_cast<const wchar_t*>(GlobalLock(memory))) {
        // The text ends at its first NUL, and never past the memory block.
        const std::size_t units = GlobalSize(memory) / sizeof(wchar_t);
        std::size_t length = 0;
        while (length < units && data[length] != L'\0') ++length;
        text = win32::narrow(std::wstring_view(data, length));
        GlobalUnlock(memory);
      }
    }
    CloseClipboard();
    return text;
  }

  // Every text this layer writes is the grab's own: the empty text that clears the way for the
  // browser's copy, and the user's earlier text put back. Both are marked to be kept out of the
  // clipboard history, the cloud clipboard and clipboard monitors, since the earlier text may be
  // a password that a password manager had kept out of them.
  bool write_clipboard_text(std::string_view text) override {
    const std::wstring wide = win32::widen(text);
    // The clipboard is emptied for a window, as data set without an owner may be refused. The
    // window lives only for the write: the next program that empties the clipboard notifies the
    // owner and waits for it, and this thread pumps no messages while it sleeps.
    OwnerWindow owner;
    if (!open_clipboard(owner.get())) return false;
    bool written = false;
    if (EmptyClipboard()) {
      const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
      if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* data = GlobalLock(memory)) {
          std::memcpy(data, wide.c_str(), bytes);
          GlobalUnlock(memory);
          written = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        }
        if (!written) GlobalFree(memory);
      }
      if (written) {
        set_clipboard_dword(L"ExcludeClipboardContentFromMonitorProcessing", 0);
        set_clipboard_dword(L"CanIncludeInClipboardHistory", 0);
        set_clipboard_dword(L"CanUploadToCloudClipboard", 0);
      }
    }
    CloseClipboard();
    return written;
  }

  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  ThemeSetting theme_setting() override {
    ThemeSetting setting;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
      return setting;
    RegistryValue value;
    value.data.resize(2048);
    for (;;) {
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(value.data.size());
      const LSTATUS status =
          RegQueryValueExW(key, L"AppsUseLightTheme", nullptr, &type, value.data.data(), &size);
      if (status == ERROR_MORE_DATA) {
        // The value grew, or is larger than the first buffer: try again with the size it needs.
        value.data.resize(std::max<std::size_t>(size, value.data.size() * 2));
        continue;
      }
      if (status == ERROR_SUCCESS) {
        value.type = type;
        value.data.resize(size);
        setting.apps_use_light_theme = std::move(value);
      }
      break;
    }
    RegCloseKey(key);
    return setting;
  }

 private:
  // A hidden message-only window, destroyed with this object.
  class OwnerWindow {
   public:
    OwnerWindow() {
      static const ATOM window_class = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TolvaneClipboardOwner";
        return RegisterClassExW(&wc);
      }();
      if (window_class)
        hwnd_ = CreateWindowExW(0, MAKEINTATOM(window_class), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    ~OwnerWindow() {
      if (hwnd_) DestroyWindow(hwnd_);
    }
    [[nodiscard]] HWND get() const { return hwnd_; }

   private:
    HWND hwnd_ = nullptr;
  };

  // Another program may hold the clipboard for a moment: up to six attempts, 5 ms apart.
  static bool open_clipboard(HWND owner) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (OpenClipboard(owner)) return true;
    }
    return false;
  }
};

}  // namespace

DesktopLayer& desktop_layer() {
  static Win32Desktop layer;
  return layer;
}

}  // namespace tolvane::platform
