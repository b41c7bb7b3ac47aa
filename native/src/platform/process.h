#pragma once
// Starting the engine and reading it: the one place that knows how processes and pipes work on
// this system. Everything above it speaks in paths, argument lists and bytes.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane::platform {

// Tells when a started process has exited, without reaping it and without owning it: a copy stays
// usable after the Process itself has been released or has ended.
class ExitWatch {
 public:
  struct Impl;
  explicit ExitWatch(std::shared_ptr<Impl> impl);

  // Blocks until the process has exited. Where the system cannot watch a process without
  // reaping it, returns at once.
  void wait() const;

 private:
  friend class ReadPipe;
  std::shared_ptr<Impl> impl_;
};

// The read end of a child's output. Reads block; a broken pipe reads as the end of the stream.
class ReadPipe {
 public:
  struct Impl;
  explicit ReadPipe(std::unique_ptr<Impl> impl);
  ReadPipe(ReadPipe&&) noexcept;
  ReadPipe& operator=(ReadPipe&&) noexcept;
  ~ReadPipe();

  // Bytes read into buffer; 0 at the end of the stream; the system's description on an error.
  // With until, the stream also ends once that process has exited and all it wrote before has
  // been read, even while something it started still holds the pipe open.
  std::expected<std::size_t, std::string> read(std::span<char> buffer,
                                               const ExitWatch* until = nullptr);
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

// What becomes of the processes a process started and left running when it exits.
enum class Leftovers { keep, end };

// A started engine. Releasing it closes its handles and never stops it (on POSIX an exited child
// is still reaped in the background, so none is left a zombie).
class Process {
 public:
  struct Impl;
  explicit Process(std::unique_ptr<Impl> impl);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  // Waits without a time limit for the exit and gives the exit code (a child ended by a signal
  // gives 128 plus the signal number), or the system's description of why waiting failed. With
  // Leftovers::end, whatever the process started and left running is ended once it has exited.
  std::expected<int, std::string> wait(Leftovers leftovers = Leftovers::keep);
  // Ends the engine and every process it started (its process group, or its job object), at once,
  // with exit code 1 where the system lets us choose. Failures, such as an already exited
  // process, are ignored.
  void terminate();

 private:
  std::unique_ptr<Impl> impl_;
};

enum class ErrorOutput { pipe, null_device };

struct Started {
  Process process;
  ExitWatch exit;
  std::optional<ReadPipe> out;
  std::optional<ReadPipe> err;  // empty when standard error goes to the null device
};

// Starts program with args as separate items: standard input from the null device, standard
// output through a pipe, standard error through a pipe or to the null device, no console window,
// environment and working folder inherited, in a process group (job object) of its own. With
// path_first, that folder comes first in the child's PATH, the rest of the environment unchanged
// (the host's own environment is never changed: other threads start processes meanwhile). On
// failure gives the system's description of the cause.
std::expected<Started, std::string> start_process(
    const std::filesystem::path& program, std::span<const std::string> args, ErrorOutput err,
    const std::optional<std::filesystem::path>& path_first = std::nullopt);

// Lowers the calling thread's scheduling priority a little: for threads that read an engine's
// output, which must never take the processor from the window while a flood of lines comes in.
void lower_thread_priority();

// Where this program's executable file lies, when the system can tell.
std::optional<std::filesystem::path> executable_path();

// Whether the file system can report attributes for path (a file or a folder; links followed).
bool path_exists(const std::filesystem::path& path);

// The engine's and the media tool's file names on this system.
std::string engine_file_name();
std::string media_tool_file_name();

// Folders searched after the fixed candidates (the folders of PATH on Linux; none on Windows).
std::vector<std::filesystem::path> extra_engine_folders();

// The application's resource directory as this system lays out an installed application.
std::optional<std::filesystem::path> resource_dir();

// Path to UTF-8 text (on Windows from UTF-16, an unpaired surrogate becoming U+FFFD).
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace tolvane::platform
