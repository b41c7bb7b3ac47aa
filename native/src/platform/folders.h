#pragma once
// The per-user folders the application keeps its own files in.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::platform {

// The application's data folder: $XDG_DATA_HOME/tolvane (default ~/.local/share/tolvane) on Linux,
// %LOCALAPPDATA%\Tolvane on Windows. Not created here. Empty when the system gives no such folder.
std::optional<std::filesystem::path> app_data_dir();

// Replaces the file's content so that a reader, or a crash at any moment, finds either the old
// content or the new one and never a part: the bytes go to a temporary file beside it, are flushed
// to the disk, and the temporary file is renamed over the old one.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes);

// What this build runs on, as the release assets name it: "linux-x86_64", "linux-aarch64" or
// "windows-x86_64"; "linux-other" for any other Linux machine.
const char* platform_name();

}  // namespace tolvane::platform
