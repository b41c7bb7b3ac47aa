#pragma once
// OpenPGP (RFC 4880) public keys and detached signatures, read just as far as checking a signed
// release needs: version 4 RSA keys with their subkeys, and version 4 RSA signatures of a binary
// document made with SHA-256, SHA-384 or SHA-512; binary or ASCII-armoured. Everything else is
// refused with a reason. Reading only: the digests and the RSA check are the caller's, done with
// the system's cryptography.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"

namespace tolvane::engine::openpgp {

using Bytes = std::vector<std::uint8_t>;
using Fingerprint = std::array<std::uint8_t, 20>;
using KeyId = std::array<std::uint8_t, 8>;

// SHA-1 of bytes: what version 4 fingerprints are made of.
using Sha1 = Fingerprint (*)(std::string_view bytes);

struct RsaKey {
  Bytes modulus;  // big-endian, without leading zero bytes
  Bytes exponent;
  Fingerprint fingerprint{};
  bool signs = false;  // the primary key, or a subkey bound for signing and not revoked
};

// A transferable public key: the primary key first, then its RSA subkeys.
struct PublicKey {
  std::vector<RsaKey> keys;
};

struct Signature {
  platform::DigestAlgorithm hash = platform::DigestAlgorithm::sha256;
  // What is hashed after the document: the signature's hashed part and its version 4 trailer.
  Bytes hashed;
  std::array<std::uint8_t, 2> digest_start{};  // the digest's first two bytes, as the signer saw it
  Bytes value;                                 // the RSA signature, big-endian
  std::optional<Fingerprint> issuer_fingerprint;
  std::optional<KeyId> issuer_key_id;
};

// The reasons below are clauses about the file read ("it is cut short"), for the caller's
// sentence.

// A public key file, binary or armoured ("PUBLIC KEY BLOCK"), holding one key.
std::expected<PublicKey, std::string> read_public_key(std::string_view bytes, Sha1 sha1);

// A detached signature file, binary or armoured ("SIGNATURE"), holding one signature.
std::expected<Signature, std::string> read_signature(std::string_view bytes);

// The packets inside ASCII armour of the given kind ("SIGNATURE"), its CRC-24 checked when given.
std::expected<std::string, std::string> dearmor(std::string_view text, std::string_view kind);

// The key of key that made signature, by the issuer the signature names; nothing when it names
// another key or one that does not sign.
const RsaKey* signer(const PublicKey& key, const Signature& signature);

// The issuer as the signature names it: its fingerprint, or else its key id, in groups of four
// hexadecimal digits ("AC0C BBE6 ...").
std::string issuer_text(const Signature& signature);

std::string fingerprint_text(const Fingerprint& fingerprint);

}  // namespace tolvane::engine::openpgp
