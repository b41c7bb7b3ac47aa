#pragma once
// SHA-256 with the system's own cryptography (libcrypto on Linux, BCrypt on Windows), fed piece by
// piece so that a download is hashed as it arrives.
#include <memory>
#include <span>
#include <string>

namespace tolvane::platform {

class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::span<const char> bytes);
  // The digest of everything fed so far, as 64 lower-case hexadecimal digits. Ends the hash: feed
  // nothing after it.
  std::string hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::platform
