#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/process.h"

namespace tolvane::platform {

void FileLock::release() {
  if (handle_ == invalid) return;
  // Closing the only descriptor of the open file lets go of its lock.
  ::close(static_cast<int>(std::exchange(handle_, invalid)));
}

std::expected<bool, std::string> FileLock::try_take(const std::filesystem::path& path) {
  release();
  // Close-on-exec: an engine started while the lock is held must not keep it after we let go.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected("Could not open " + path_to_utf8(path) + ": " + std::strerror(errno) +
                           ".");
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    return std::unexpected("Could not lock " + path_to_utf8(path) + ": " + std::strerror(error) +
                           ".");
  }
  handle_ = fd;
  return true;
}

std::expected<void, std::string> flush_to_disk(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return std::unexpected("Could not write " + path_to_utf8(path) + " to the disk: " + why + ".");
  }
  ::close(fd);
  return {};
}

bool create_new_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace tolvane::platform
