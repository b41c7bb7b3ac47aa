#pragma once
// What keeps two processes apart in one folder: a lock file that the system lets go of when its
// holder ends (however it ends), and files created only when no file of that name exists yet.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace tolvane::platform {

// An exclusive lock on a file (flock on Linux, LockFileEx on Windows), held until it is released
// or the process ends. The file itself stays: removing it would let a later taker lock a name that
// no longer leads to the file an earlier holder still locks.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, invalid)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, invalid);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  // Takes the lock on path (letting go of any held before), creating the file if needed, without
  // waiting: false when another holder (in this process or any other) has it; a sentence when the
  // file cannot be opened or locked at all.
  std::expected<bool, std::string> try_take(const std::filesystem::path& path);

  [[nodiscard]] bool held() const { return handle_ != invalid; }
  void release();

 private:
  static constexpr std::intptr_t invalid = -1;
  std::intptr_t handle_ = invalid;
};

// Flushes the file's bytes to the disk, so that a rename that follows never leaves a name leading
// to a file whose content was lost with the power.
std::expected<void, std::string> flush_to_disk(const std::filesystem::path& path);

// Creates path as a new empty file, never opening one that exists: false when the name is taken
// or the file cannot be made.
bool create_new_file(const std::filesystem::path& path);

}  // namespace tolvane::platform
