#pragma once
// Digests and RSA signature checks with the system's own cryptography (libcrypto on Linux, BCrypt
// on Windows), so that what decides whether a release is trusted is never arithmetic of our own.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform {

enum class DigestAlgorithm { sha1, sha256, sha384, sha512 };

// The digest of the pieces, one after the other, as bytes.
std::vector<std::uint8_t> digest(DigestAlgorithm algorithm,
                                 std::span<const std::string_view> pieces);

// Whether signature is an RSASSA-PKCS1-v1_5 signature (RFC 8017) of a message whose digest, made
// with algorithm, is digest, by the public key (modulus, exponent), all big-endian; the signature
// as long as the modulus. An error only when the system could not check at all.
std::expected<bool, std::string> rsa_pkcs1_verify(DigestAlgorithm algorithm,
                                                  std::span<const std::uint8_t> modulus,
                                                  std::span<const std::uint8_t> exponent,
                                                  std::span<const std::uint8_t> digest,
                                                  std::span<const std::uint8_t> signature);

}  // namespace tolvane::platform
