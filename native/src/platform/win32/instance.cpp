#include "platform/instance.h"

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <thread>

#include "desktop/hand_over.h"
#include "platform/sha256.h"
#include "platform/win32/text.h"

namespace tolvane::platform {

namespace {

using win32::narrow;
using win32::widen;

// WM_COPYDATA's dwData for a later launch's message ("TvOp").
constexpr ULONG_PTR hand_over_kind = 0x54764f70;
constexpr auto reach_for = std::chrono::seconds(10);
constexpr UINT answer_ms = 10000;

// The names of the mutex and the window, made from the data folder (compared without regard to
// case, as the file system does).
std::wstring folder_key(const std::filesystem::path& data_dir) {
  std::wstring folder = std::filesystem::absolute(data_dir).lexically_normal().wstring();
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  CharLowerBuffW(folder.data(), static_cast<DWORD>(folder.size()));
  std::string bytes = narrow(folder);
  Sha256 hash;
  hash.update(bytes);
  return widen(hash.hex().substr(0, 32));
}

class WindowInstance final : public Instance {
 public:
  explicit WindowInstance(HANDLE mutex) : mutex_(mutex) {}
  ~WindowInstance() override {
    leave();
    CloseHandle(mutex_);
  }

  // Without the window a later launch finds nothing to send to, and waits for the mutex to go.
  void leave() override {
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
    if (!class_name_.empty()) UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
    class_name_.clear();
  }

  std::string open(const std::wstring& class_name) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = module;
    wc.lpszClassName = class_name.c_str();
    if (!RegisterClassExW(&wc)) return "the window for later launches: " + win32::last_error_text();
    class_name_ = class_name;
    window_ = CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              module, this);
    if (!window_) return "the window for later launches: " + win32::last_error_text();
    return {};
  }

  void receive(Receiver receiver) override {
    receiver_ = receiver;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& link : waiting) receiver(std::move(link));
  }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == WM_COPYDATA)
      return self->take(reinterpret_cast<COPYDATASTRUCT*>(lparam));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  // One later launch's message: of our kind and bounded size, else left untouched. TRUE when
  // taken.
  LRESULT take(const COPYDATASTRUCT* data) {
    if (!data || data->dwData != hand_over_kind || data->cbData > desktop::max_hand_over_size ||
        (data->cbData > 0 && !data->lpData))
      return FALSE;
    auto link = desktop::read_hand_over(
        std::string_view(static_cast<const char*>(data->lpData), data->cbData));
    if (!link) return FALSE;
    if (receiver_)
      receiver_(std::move(*link));
    else
      waiting_.push_back(std::move(*link));
    return TRUE;
  }

  HANDLE mutex_;
  HWND window_ = nullptr;
  std::wstring class_name_;
  Receiver receiver_;
  std::vector<std::string> waiting_;
};

}  // namespace

Claim claim_instance(const std::filesystem::path& data_dir, std::string_view message) {
  using Outcome = Claim::Outcome;
  const std::wstring key = folder_key(data_dir);
  const std::wstring mutex_name = L"Local\\Tolvane-" + key;
  const std::wstring class_name = L"TolvaneInstance-" + key;
  const auto deadline = std::chrono::steady_clock::now() + reach_for;
  for (;;) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    if (!mutex)
      return {Outcome::unguarded, nullptr, "the instance mutex: " + win32::last_error_text()};
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      auto instance = std::make_unique<WindowInstance>(mutex);
      std::string why = instance->open(class_name);
      return {Outcome::first, std::move(instance), why};
    }
    CloseHandle(mutex);
    // Held: the holder may not have its window yet, or may be ending (and letting go).
    if (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr)) {
      DWORD process = 0;
      GetWindowThreadProcessId(window, &process);
      // This launch is the one the user just started: it may give the running one the front.
      if (process) AllowSetForegroundWindow(process);
      COPYDATASTRUCT data{};
      data.dwData = hand_over_kind;
      data.cbData = static_cast<DWORD>(message.size());
      data.lpData = const_cast<char*>(message.data());
      DWORD_PTR taken = FALSE;
      if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                              SMTO_ABORTIFHUNG, answer_ms, &taken)) {
        if (taken) return {Outcome::handed_over, nullptr, {}};
        return {Outcome::unreachable, nullptr, "the running window did not take the message"};
      }
    }
    if (std::chrono::steady_clock::now() > deadline)
      return {Outcome::unreachable, nullptr, "the running window does not answer"};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::string> program_arguments(int, char**) {
  // The C runtime's argv is in the ANSI code page: the wide command line keeps every character.
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return out;
  for (int i = 1; i < count; ++i) out.push_back(narrow(args[i]));
  LocalFree(args);
  return out;
}

}  // namespace tolvane::platform
