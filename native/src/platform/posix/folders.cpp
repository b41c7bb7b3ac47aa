// The per-user folders on Linux, after the XDG base directory rules.
#include "platform/folders.h"

#include <cstdlib>
#include <string_view>

namespace tolvane::platform {

std::optional<std::filesystem::path> app_data_dir() {
  // A relative XDG value is to be ignored, as the rules say: it would depend on the working folder.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::filesystem::path(data) / "tolvane";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "tolvane";
  return std::nullopt;
}

const char* platform_name() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

}  // namespace tolvane::platform
