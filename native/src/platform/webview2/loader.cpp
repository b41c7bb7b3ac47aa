#include "platform/webview2/loader.h"

#include "platform/win32/text.h"

namespace tolvane::webview2 {

namespace {

// The stable runtime's record; the 64-bit and 32-bit registry views hold the same key on a
// 64-bit system, and a per-user install writes it to the user's hive instead of the machine's.
constexpr const wchar_t* client_state =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* dll_below_folder = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

std::wstring read_folder(HKEY hive, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, client_state, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return {};
  wchar_t buffer[MAX_PATH * 2] = {};
  DWORD size = sizeof(buffer) - sizeof(wchar_t), type = 0;
  LSTATUS status = RegQueryValueExW(key, L"EBWebView", nullptr, &type,
                                    reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  std::wstring folder(buffer);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

bool is_file(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

using CreateInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace

std::expected<std::wstring, std::string> find_runtime() {
  std::wstring without_dll;
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      std::wstring folder = read_folder(hive, view);
      // A version folder of 0.0.0.0 is what an uninstall leaves behind.
      if (folder.empty() || folder.ends_with(L"\\0.0.0.0")) continue;
      std::wstring dll = folder + dll_below_folder;
      if (is_file(dll)) return dll;
      if (without_dll.empty()) without_dll = folder;
    }
  }
  if (!without_dll.empty())
    return std::unexpected("the WebView2 runtime folder " + platform::win32::narrow(without_dll) +
                           " has no EmbeddedBrowserWebView.dll");
  return std::unexpected(std::string("the Microsoft Edge WebView2 Runtime is not installed"));
}

std::expected<void, std::string> create_environment(
    const std::wstring& runtime_dll, const std::wstring& user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The runtime stays loaded for the life of the process.
  HMODULE module = LoadLibraryExW(runtime_dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module)
    return std::unexpected("the WebView2 runtime " + platform::win32::narrow(runtime_dll) +
                           " cannot be loaded: " + platform::win32::last_error_text());
  auto create = reinterpret_cast<CreateInternal>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create)
    return std::unexpected("the WebView2 runtime " + platform::win32::narrow(runtime_dll) +
                           " does not offer an environment");
  // 0: an installed (Evergreen) runtime rather than a fixed-version copy.
  HRESULT result = create(true, 0, user_data_folder.c_str(), nullptr, handler);
  if (FAILED(result))
    return std::unexpected("the WebView2 environment could not be created: " +
                           platform::win32::error_text(static_cast<unsigned long>(result)));
  return {};
}

}  // namespace tolvane::webview2
