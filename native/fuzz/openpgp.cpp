// Signature and key files as arbitrary bytes, binary or armoured: either a reason, or a signature
// whose hashed trailer is the version 4 one over its own hashed part and which names an issuer, or
// a key whose primary signs with a usable modulus; finding the signer never reads out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/install/openpgp.h"
#include "fuzz_support.h"

using namespace tolvane::engine::openpgp;

namespace {

// Any SHA-1 will do for reading: fingerprints only have to be stable.
Fingerprint stand_in_sha1(std::string_view bytes) {
  Fingerprint out{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out[i % out.size()] = static_cast<std::uint8_t>(out[i % out.size()] * 31 + bytes[i]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto signature = read_signature(bytes);
  if (!signature) {
    FUZZ_CHECK(!signature.error().empty());
  } else {
    const Bytes& hashed = signature->hashed;
    FUZZ_CHECK(hashed.size() >= 12);
    FUZZ_CHECK(hashed[0] == 4 && hashed[1] == 0);
    const std::size_t part = hashed.size() - 6;
    FUZZ_CHECK(hashed[part] == 0x04 && hashed[part + 1] == 0xFF);
    FUZZ_CHECK(((std::size_t{hashed[part + 2]} << 24) | (std::size_t{hashed[part + 3]} << 16) |
                (std::size_t{hashed[part + 4]} << 8) | hashed[part + 5]) == part);
    FUZZ_CHECK(signature->issuer_fingerprint || signature->issuer_key_id);
    FUZZ_CHECK(!issuer_text(*signature).empty());
    FUZZ_CHECK(signature->value.empty() || signature->value.front() != 0);
  }

  const auto key = read_public_key(bytes, stand_in_sha1);
  if (!key) {
    FUZZ_CHECK(!key.error().empty());
  } else {
    FUZZ_CHECK(!key->keys.empty() && key->keys.front().signs);
    for (const RsaKey& k : key->keys) {
      FUZZ_CHECK(!k.modulus.empty() && k.modulus.front() != 0);
      FUZZ_CHECK(!k.exponent.empty() && k.exponent.front() != 0);
    }
    if (signature) {
      const RsaKey* by = signer(*key, *signature);
      FUZZ_CHECK(!by || (by->signs && std::ranges::any_of(
                                          key->keys, [&](const RsaKey& k) { return &k == by; })));
    }
  }

  for (const std::string_view kind : {"SIGNATURE", "PUBLIC KEY BLOCK"}) {
    const auto inside = dearmor(bytes, kind);
    FUZZ_CHECK(inside ? inside->size() <= bytes.size() : !inside.error().empty());
  }
  return 0;
}
