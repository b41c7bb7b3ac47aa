// SHA-256 through libcrypto's digest interface.
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace tolvane::platform {

struct Sha256::Impl {
  // May be null when allocation fails; the Sha256 constructor tests it before use.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(context); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  Impl() = default;
};

// If this throws, impl_ is already built, so its destructor still frees the context.
Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (!impl_->context || EVP_DigestInit_ex(impl_->context, EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const char> bytes) {
  EVP_DigestUpdate(impl_->context, bytes.data(), bytes.size());
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Finishing ends the digest: call hex once, after the last update. SHA-256 sets size to 32,
  // giving 64 characters.
  EVP_DigestFinal_ex(impl_->context, digest, &size);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xa7 becomes "a7".
    text.push_back(digits[digest[i] >> 4]);
    text.push_back(digits[digest[i] & 15]);
  }
  return text;
}

}  // namespace tolvane::platform
