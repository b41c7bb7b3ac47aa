// The per-user folders on Linux, after the XDG base directory rules.
#include "platform/folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tolvane::platform {

namespace {

// Flushes a folder's entries to the disk, so that a file just created or renamed in it is still
// there under its name after a power cut. A file system that cannot flush a folder is left as it
// is: the file's own bytes are flushed already.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
  // A relative XDG value is to be ignored, as the rules say: it would depend on the working folder.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::filesystem::path(data) / "tolvane";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "tolvane";
  return std::nullopt;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
  // The process's own temporary name: two processes writing the same file never share one.
  const std::filesystem::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
  const auto fail = [&](const char* what) -> std::expected<void, std::string> {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    return std::unexpected(std::string(what) + " " + path.string() + ": " + reason);
  };
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("Could not write");
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail("Could not write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    return fail("Could not write");
  }
  if (::close(fd) != 0) return fail("Could not write");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("Could not replace");
  sync_folder(path.parent_path());
  return {};
}

std::expected<void, std::string> append_file(const std::filesystem::path& path,
                                             std::string_view bytes, bool sync) {
  const auto fail = [&](int fd) -> std::expected<void, std::string> {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return std::unexpected("Could not write " + path.string() + ": " + reason);
  };
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool created = fd < 0 && errno == ENOENT;
  if (created) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fd);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(fd);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (sync && ::fdatasync(fd) != 0) return fail(fd);
  if (::close(fd) != 0) return fail(-1);
  if (sync && created) sync_folder(path.parent_path());
  return {};
}

std::expected<std::filesystem::path, std::string> real_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(std::string(std::strerror(errno)));
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

const char* platform_name() {
#if defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__x86_64__)
  return "linux-x86_64";
#else
  // No engine publishes builds for it (armhf, i386, riscv64, ...): nothing is installed.
  return "linux-other";
#endif
}

}  // namespace tolvane::platform
