// Digests and RSA checks with the system's cryptography provider (BCrypt).
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tolvane::platform {

namespace {

// BCrypt's answer for a signature that does not verify (ntstatus.h, which windows.h leaves out).
constexpr NTSTATUS invalid_signature = static_cast<NTSTATUS>(0xC000A000L);

// Gives the name BCrypt knows each hash by. digest opens a provider with it, and rsa_pkcs1_verify
// puts it in the padding description, so both mean the same hash by the same enum value. A value
// outside the enumerators ends up as SHA-512.
LPCWSTR algorithm_name(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::sha1:
      return BCRYPT_SHA1_ALGORITHM;
    case DigestAlgorithm::sha256:
      return BCRYPT_SHA256_ALGORITHM;
    case DigestAlgorithm::sha384:
      return BCRYPT_SHA384_ALGORITHM;
    case DigestAlgorithm::sha512:
      return BCRYPT_SHA512_ALGORITHM;
  }
  return BCRYPT_SHA512_ALGORITHM;
}

// Owns one algorithm provider and closes it on every way out of a scope, exceptions included. A
// failed open leaves a null handle instead of throwing, so callers test get() first. Copying is
// deleted because two owners would close the same handle twice.
class Provider {
 public:
  explicit Provider(LPCWSTR name) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0))) handle_ = nullptr;
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  [[nodiscard]] BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Reads a DWORD property. A failure comes back as 0, which digest takes to mean that the hash
// cannot be used.
DWORD property(BCRYPT_HANDLE handle, LPCWSTR name) {
  DWORD value = 0;
  ULONG got = 0;
  if (!BCRYPT_SUCCESS(
          BCryptGetProperty(handle, name, reinterpret_cast<PUCHAR>(&value), sizeof value, &got, 0)))
    return 0;
  return value;
}

PUCHAR bytes_in(std::span<const std::uint8_t> bytes) {
  // BCrypt takes its inputs through non-const pointers but does not write to them.
  return const_cast<PUCHAR>(bytes.data());
}

}  // namespace

// Hashes the pieces in order as one run of bytes: "ab" then "c" gives the same digest as "abc",
// and no pieces at all gives the digest of empty input.
std::vector<std::uint8_t> digest(DigestAlgorithm algorithm,
                                 std::span<const std::string_view> pieces) {
  const Provider provider(algorithm_name(algorithm));
  const DWORD object_size = provider.get() ? property(provider.get(), BCRYPT_OBJECT_LENGTH) : 0;
  const DWORD size = provider.get() ? property(provider.get(), BCRYPT_HASH_LENGTH) : 0;
  // Every Windows since Vista has these hashes: without them nothing can be verified at all.
  if (!object_size || !size) throw std::runtime_error("The system offers no SHA-2 hash.");
  // BCrypt keeps the hash's working state in this buffer, so it must neither move nor be freed
  // before BCryptDestroyHash.
  std::vector<UCHAR> object(object_size);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(
          BCryptCreateHash(provider.get(), &hash, object.data(), object_size, nullptr, 0, 0)))
    throw std::runtime_error("The system could not start a hash.");
  for (auto piece : pieces) {
    // At most a ULONG at a time.
    while (!piece.empty()) {
      // The minimum is taken as size_t, so the cast to ULONG below cannot cut off high bits of a
      // very long piece.
      const std::size_t n = std::min<std::size_t>(piece.size(), std::numeric_limits<ULONG>::max());
      BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())),
                     static_cast<ULONG>(n), 0);
      piece.remove_prefix(n);
    }
  }
  std::vector<std::uint8_t> out(size);
  BCryptFinishHash(hash, out.data(), size, 0);
  BCryptDestroyHash(hash);
  return out;
}

// Has three outcomes: true for a match, false when BCrypt says the signature is wrong, and an
// error text when the key or the call could not be used. The digest is the finished hash, not the
// message, and algorithm must be the one that made it.
std::expected<bool, std::string> rsa_pkcs1_verify(DigestAlgorithm algorithm,
                                                  std::span<const std::uint8_t> modulus,
                                                  std::span<const std::uint8_t> exponent,
                                                  std::span<const std::uint8_t> digest,
                                                  std::span<const std::uint8_t> signature) {
  const auto cannot = [](NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return std::unexpected("The system's cryptography could not use this RSA key (status " +
                           std::string(code) + ").");
  };
  // A leading zero byte is refused because the bit count below shifts the first byte until its top
  // bit is set, which would never happen for zero. Dividing the limit by 8 keeps the count of bits
  // within a ULONG, and 64 bytes is the length of a SHA-512 digest, the longest one here.
  if (modulus.empty() || modulus.front() == 0 || exponent.empty() ||
      modulus.size() > std::numeric_limits<ULONG>::max() / 8 ||
      exponent.size() > std::numeric_limits<ULONG>::max() ||
      signature.size() > std::numeric_limits<ULONG>::max() || digest.size() > 64)
    return cannot(0);
  const Provider rsa(BCRYPT_RSA_ALGORITHM);
  if (!rsa.get()) return cannot(0);

  // The public key blob: its header, then the exponent and the modulus, both big-endian.
  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  // Counts the bits without the leading zeros of the first byte. For the three bytes 01 00 01 it
  // starts at 24, and 01 needs seven shifts to reach 80, which leaves 17.
  ULONG bits = static_cast<ULONG>(modulus.size()) * 8;
  for (std::uint8_t top = modulus.front(); !(top & 0x80); top = static_cast<std::uint8_t>(top << 1))
    --bits;
  header.BitLength = bits;
  header.cbPublicExp = static_cast<ULONG>(exponent.size());
  header.cbModulus = static_cast<ULONG>(modulus.size());
  // The parts must lie in this order with no gaps, as BCrypt finds them by the lengths in the
  // header. A 3-byte exponent and a 256-byte modulus make 24 + 3 + 256 = 283 bytes.
  std::vector<UCHAR> blob(sizeof header);
  std::memcpy(blob.data(), &header, sizeof header);
  blob.insert(blob.end(), exponent.begin(), exponent.end());
  blob.insert(blob.end(), modulus.begin(), modulus.end());

  BCRYPT_KEY_HANDLE key = nullptr;
  if (const NTSTATUS status = BCryptImportKeyPair(rsa.get(), nullptr, BCRYPT_RSAPUBLIC_BLOB, &key,
                                                  blob.data(), static_cast<ULONG>(blob.size()), 0);
      !BCRYPT_SUCCESS(status))
    return cannot(status);
  BCRYPT_PKCS1_PADDING_INFO padding{algorithm_name(algorithm)};
  const NTSTATUS status = BCryptVerifySignature(
      key, &padding, bytes_in(digest), static_cast<ULONG>(digest.size()), bytes_in(signature),
      static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1);
  // The key goes before the status is looked at, so all three returns below leave nothing open.
  BCryptDestroyKey(key);
  if (BCRYPT_SUCCESS(status)) return true;
  if (status == invalid_signature) return false;
  return cannot(status);
}

}  // namespace tolvane::platform
