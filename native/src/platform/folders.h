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
// to the disk, the temporary file is renamed over the old one, and the folder's entries are flushed
// too, so that a power cut after the return still finds the new content.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes);

// Removes the temporary files that replace_file left beside `path` in a run that was killed
// mid-write ("NAME.tmp-<process>"). Those written since this process began are left alone: they
// may be another running process's write in progress.
void remove_stale_temporaries(const std::filesystem::path& path);

// Adds the bytes at the end of the file (created when missing) and, with `sync`, flushes the file
// to the disk before it returns (and the folder's entry, when it created the file). A crash mid-way
// can leave a part of them at the end, and a power cut the bytes added without `sync` since the
// last flush: readers of such a file must expect a last line cut short.
std::expected<void, std::string> append_file(const std::filesystem::path& path,
                                             std::string_view bytes, bool sync = true);

// A whole file read into memory, refused past `max_bytes` so that a file grown by accident or by
// someone else never fills the memory.
struct ReadFailure {
  enum Kind { missing, too_large, unreadable } kind;
  std::string message;
};
std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& path,
                                                  std::size_t max_bytes);

// The path of an existing item with every link (and, on Windows, junction) resolved: the place the
// system really opens. The system's description of the failure when the item is not there.
std::expected<std::filesystem::path, std::string> real_path(const std::filesystem::path& path);

// What this build runs on, as the release assets name it: "linux-x86_64", "linux-aarch64" or
// "windows-x86_64"; "linux-other" for any other Linux machine.
const char* platform_name();

}  // namespace tolvane::platform
