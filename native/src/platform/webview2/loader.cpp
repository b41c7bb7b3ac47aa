/*
 * Locates an installed WebView2 runtime through the registry, then loads its DLL and starts an
 * environment. find_runtime reads each channel's folder with read_folder, checks that the DLL is
 * there and that the version is new enough, and returns the DLL's path for create_environment.
 * When nothing fits, the RuntimeMissing it returns carries the reason, from which
 * runtime_needed_message makes the user's text. Nothing is kept between calls, apart from the
 * module that create_environment leaves loaded.
 */
#include "platform/webview2/loader.h"

#include "platform/webview2/environment_options.h"
#include "platform/win32/text.h"

namespace tolvane::platform::webview2 {

namespace {

// Each channel's record; the 64-bit and 32-bit registry views hold the same key on a 64-bit
// system, and a per-user install writes it to the user's hive instead of the machine's.
constexpr std::array<const wchar_t*, 4> channels = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // the stable runtime, always first
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // Beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // Dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // Canary
};
constexpr const wchar_t* client_state = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr const wchar_t* dll_below_folder = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// Empty stands for every kind of miss: no key, no value, a value of another type or one longer
// than the buffer. The caller simply moves on to the next place.
std::wstring read_folder(HKEY hive, REGSAM view, const wchar_t* channel) {
  HKEY key = nullptr;
  std::wstring path = std::wstring(client_state) + channel;
  if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return {};
  wchar_t buffer[MAX_PATH * 2] = {};
  // The registry does not promise a terminated string. The buffer starts zeroed and one character
  // is held back from the size, so at most 519 of its 520 characters are filled and a zero always
  // follows.
  DWORD size = sizeof(buffer) - sizeof(wchar_t), type = 0;
  LSTATUS status =
      RegQueryValueExW(key, L"EBWebView", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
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

// The version is the name of the runtime's folder.
std::wstring folder_version(const std::wstring& folder) {
  auto slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? folder : folder.substr(slash + 1);
}

using CreateInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace

std::optional<std::array<unsigned, 4>> parse_runtime_version(std::wstring_view text) {
  std::array<unsigned, 4> parts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != L'.') return std::nullopt;
      ++at;
    }
    // Nine digits at most, so that the value fits 32 bits (999999999 is below 4294967295). A tenth
    // digit is left unread and then fails as a missing dot or as trailing text.
    std::size_t start = at;
    unsigned long value = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && at - start < 9)
      value = value * 10 + static_cast<unsigned>(text[at++] - L'0');
    if (at == start) return std::nullopt;
    parts[i] = static_cast<unsigned>(value);
  }
  if (at != text.size()) return std::nullopt;
  return parts;
}

std::expected<std::wstring, RuntimeMissing> find_runtime() {
  // The constant has to parse: the result is used without a test.
  const auto minimum = *parse_runtime_version(minimum_runtime_version);
  // The first misfit of each kind is remembered for the error message only; the remaining places
  // are still tried.
  std::wstring without_dll, too_old;
  for (const wchar_t* channel : channels) {
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        std::wstring folder = read_folder(hive, view, channel);
        // A version folder of 0.0.0.0 is what an uninstall leaves behind.
        if (folder.empty() || folder.ends_with(L"\\0.0.0.0")) continue;
        std::wstring dll = folder + dll_below_folder;
        if (!is_file(dll)) {
          if (without_dll.empty()) without_dll = folder;
          continue;
        }
        // A folder not named by a version is taken as it is: the registry record is the
        // runtime's own, and only a version that can be read can be called too old.
        std::wstring version = folder_version(folder);
        // Arrays compare part by part from the left: 100.0.9999.0 is below 101.0.1185.39 because
        // 100 < 101, and 101.0.1210.0 is above it because 1210 > 1185.
        if (auto parsed = parse_runtime_version(version); parsed && *parsed < minimum) {
          if (too_old.empty()) too_old = version;
          continue;
        }
        return dll;
      }
    }
  }
  using platform::win32::narrow;
  // A runtime that is too old is reported ahead of a folder without its DLL, whichever was met
  // first.
  if (!too_old.empty())
    return std::unexpected(RuntimeMissing{
        "the Microsoft Edge WebView2 Runtime " + narrow(too_old) + " is too old (version " +
            narrow(minimum_runtime_version) + " or newer is needed)",
        true, too_old});
  if (!without_dll.empty())
    return std::unexpected(RuntimeMissing{
        "the WebView2 runtime folder " + narrow(without_dll) + " has no EmbeddedBrowserWebView.dll",
        false,
        {}});
  return std::unexpected(
      RuntimeMissing{"the Microsoft Edge WebView2 Runtime is not installed", false, {}});
}

std::expected<void, std::string> create_environment(
    const std::wstring& runtime_dll, const std::wstring& user_data_folder,
    ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The runtime stays loaded for the life of the process (a second load only counts up).
  HMODULE module = LoadLibraryExW(runtime_dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // The altered search path has the DLL's own dependencies looked for in its folder rather than
  // the program's, which needs runtime_dll to be a full path.
  if (!module)
    return std::unexpected("the WebView2 runtime " + platform::win32::narrow(runtime_dll) +
                           " cannot be loaded: " + platform::win32::last_error_text());
  auto create = reinterpret_cast<CreateInternal>(reinterpret_cast<void*>(
      GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create)
    return std::unexpected("the WebView2 runtime " + platform::win32::narrow(runtime_dll) +
                           " does not offer an environment");
  // 0: an installed (Evergreen) runtime rather than a fixed-version copy.
  HRESULT result = create(true, 0, user_data_folder.c_str(), options, handler);
  // Success here only means that the work has begun; the outcome reaches the handler, which must
  // deal with errors of its own.
  if (FAILED(result))
    return std::unexpected("the WebView2 environment could not be created: " +
                           platform::win32::error_text(static_cast<unsigned long>(result)));
  return {};
}

std::wstring runtime_needed_message(const RuntimeMissing& why) {
  std::wstring text = L"Tolvane needs the Microsoft Edge WebView2 Runtime";
  if (why.too_old)
    text += L". The one on this computer, version " + why.version + L", is too old: version " +
            minimum_runtime_version +
            L" or newer is needed.\n\n"
            L"Windows Update normally keeps it current. To update it now, install the Evergreen "
            L"WebView2 Runtime from Microsoft's WebView2 page:\n";
  else
    text +=
        L", which was not found on this computer.\n\n"
        L"It is part of Windows 10 and Windows 11. If it has been removed, install the "
        L"Evergreen WebView2 Runtime from Microsoft's WebView2 page:\n";
  return text + L"https://developer.microsoft.com/microsoft-edge/webview2/";
}

}  // namespace tolvane::platform::webview2
