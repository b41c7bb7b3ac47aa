// The per-user folders on Windows: the local (not roaming) application data, since engines are
// large and belong to this machine.
#include "platform/folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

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

const char* platform_name() { return "windows-x86_64"; }

}  // namespace tolvane::platform
