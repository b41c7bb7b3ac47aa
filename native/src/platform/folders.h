#pragma once
// The per-user folders the application keeps its own files in.
#include <filesystem>
#include <optional>

namespace tolvane::platform {

// The application's data folder: $XDG_DATA_HOME/tolvane (default ~/.local/share/tolvane) on Linux,
// %LOCALAPPDATA%\Tolvane on Windows. Not created here. Empty when the system gives no such folder.
std::optional<std::filesystem::path> app_data_dir();

// What this build runs on, as the release assets name it: "linux-x86_64", "linux-aarch64" or
// "windows-x86_64".
const char* platform_name();

}  // namespace tolvane::platform
