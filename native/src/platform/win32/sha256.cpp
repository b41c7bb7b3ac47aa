// SHA-256 with the system's cryptography provider (BCrypt), so no hash of our own is trusted.
#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tolvane::platform {

struct Sha256::Impl {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> object;  // the hash's working memory, which BCrypt leaves to the caller

  Impl() {
    DWORD object_size = 0;
    DWORD got = 0;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH,
                                          reinterpret_cast<PUCHAR>(&object_size),
                                          sizeof object_size, &got, 0))) {
      close();
      // Every Windows since Vista has SHA-256: without it nothing can be verified at all.
      throw std::runtime_error("The system offers no SHA-256.");
    }
    object.resize(object_size);
    if (!BCRYPT_SUCCESS(
            BCryptCreateHash(algorithm, &hash, object.data(), object_size, nullptr, 0, 0))) {
      close();
      throw std::runtime_error("The system could not start a SHA-256 hash.");
    }
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { close(); }

  void close() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    hash = nullptr;
    algorithm = nullptr;
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;

void Sha256::update(std::span<const char> bytes) {
  // BCryptHashData takes at most a ULONG at a time.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max());
    BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                   static_cast<ULONG>(n), 0);
    bytes = bytes.subspan(n);
  }
}

std::string Sha256::hex() {
  UCHAR digest[32] = {};
  BCryptFinishHash(impl_->hash, digest, sizeof digest, 0);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (UCHAR b : digest) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace tolvane::platform
