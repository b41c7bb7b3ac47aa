// The per-user folders on Windows: the local (not roaming) application data, since engines are
// large and belong to this machine.
#include "platform/folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <string>

#include "platform/win32/text.h"

namespace tolvane::platform {

std::optional<std::filesystem::path> app_data_dir() {
  // %LOCALAPPDATA% when it is set to a full path, as the environment is what the user (and a
  // test) can point elsewhere; otherwise where the system keeps the folder.
  std::wstring value(32768, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), static_cast<DWORD>(value.size()));
  if (length > 0 && length < value.size()) {
    value.resize(length);
    std::filesystem::path from_env(value);
    if (from_env.is_absolute()) return from_env / L"Tolvane";
  }
  PWSTR known = nullptr;
  std::optional<std::filesystem::path> dir;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known)) &&
      known && *known)
    dir = std::filesystem::path(known) / L"Tolvane";
  CoTaskMemFree(known);
  return dir;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
  const std::filesystem::path temporary =
      path.native() + L".tmp-" + std::to_wstring(GetCurrentProcessId());
  const auto fail = [&](const char* what) -> std::expected<void, std::string> {
    const DWORD code = GetLastError();
    DeleteFileW(temporary.c_str());
    return std::unexpected(std::string(what) + " " + win32::narrow(path.native()) + ": " +
                           win32::error_text(code));
  };
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("Could not write");
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      CloseHandle(file);
      return fail("Could not write");
    }
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(file)) {
    CloseHandle(file);
    return fail("Could not write");
  }
  CloseHandle(file);
  if (!MoveFileExW(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail("Could not replace");
  return {};
}

std::expected<void, std::string> append_file(const std::filesystem::path& path,
                                             std::string_view bytes, bool sync) {
  const auto fail = [&](HANDLE file) -> std::expected<void, std::string> {
    const DWORD code = GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return std::unexpected("Could not write " + win32::narrow(path.native()) + ": " +
                           win32::error_text(code));
  };
  // FILE_APPEND_DATA alone: every write lands at the end, whoever else appends.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(file);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return fail(file);
    bytes.remove_prefix(written);
  }
  if (sync && !FlushFileBuffers(file)) return fail(file);
  CloseHandle(file);
  return {};
}

std::expected<std::filesystem::path, std::string> real_path(const std::filesystem::path& path) {
  // Opened for no access at all: only its name is asked for. Folders need the backup flag.
  HANDLE item = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (item == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error_text());
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = 0;
  while (true) {
    length = GetFinalPathNameByHandleW(item, name.data(), static_cast<DWORD>(name.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length < name.size()) break;
    name.resize(length);  // too small: the length asked for, its end included
  }
  const DWORD code = GetLastError();
  CloseHandle(item);
  if (length == 0) return std::unexpected(win32::error_text(code));
  name.resize(length);
  // "\\?\C:\dir" and "\\?\UNC\server\share": the plain forms, as the rest of the system writes
  // them.
  if (name.starts_with(LR"(\\?\UNC\)")) {
    name.replace(0, 8, LR"(\\)");
  } else if (name.starts_with(LR"(\\?\)")) {
    name.erase(0, 4);
  }
  return std::filesystem::path(name);
}

const char* platform_name() { return "windows-x86_64"; }

}  // namespace tolvane::platform
