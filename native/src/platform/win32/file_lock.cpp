/*
 * Guards a file against use by two holders at once, and offers two small file operations beside
 * that. A FileLock keeps an open file handle as an integer, with one value set aside for "not
 * held"; try_take fills it and release empties it. The lock lasts as long as that handle stays
 * open, so the handle is stored only once the lock is won and is closed on every other path.
 */
#include "platform/file_lock.h"

#include <windows.h>

#include <utility>

#include "platform/process.h"

namespace tolvane::platform {

namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

// Does nothing when no lock is held, so it can be called twice. The range unlocked, one byte at
// offset 0, must be the same one try_take locked.
void FileLock::release() {
  if (handle_ == invalid) return;
  const HANDLE file = as_handle(std::exchange(handle_, invalid));
  OVERLAPPED at{};
  UnlockFileEx(file, 0, 1, 0, &at);
  CloseHandle(file);
}

// Gives true when the lock was taken, false when another holder has it, and a text for other
// failures. A lock this object already held is let go first, even if the new attempt then fails.
std::expected<bool, std::string> FileLock::try_take(const std::filesystem::path& path) {
  release();
  // Not inherited: an engine started while the lock is held must not keep the file open.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::unexpected("Could not open " + path_to_utf8(path) + " (error " +
                           std::to_string(GetLastError()) + ").");
  OVERLAPPED at{};
  // Sharing is wide open above, so it is this call and not the open that keeps a second holder
  // out. It returns at once instead of waiting.
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
    return std::unexpected("Could not lock " + path_to_utf8(path) + " (error " +
                           std::to_string(error) + ").");
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

std::expected<void, std::string> flush_to_disk(const std::filesystem::path& path) {
  // Flushing needs write access on Windows.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool flushed = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
  // Read before CloseHandle, which could replace the code.
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!flushed)
    return std::unexpected("Could not write " + path_to_utf8(path) + " to the disk (error " +
                           std::to_string(error) + ").");
  return {};
}

// CREATE_NEW makes the check and the creation one step, so of several callers racing for a name
// only one gets true. False covers every failure, not just a file that already exists.
bool create_new_file(const std::filesystem::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace tolvane::platform
