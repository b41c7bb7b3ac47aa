// Digests and RSA checks through libcrypto's EVP interface.
#include "platform/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <new>

namespace tolvane::platform {

namespace {

// Hashes a list of pieces into one digest, and checks an RSA PKCS #1 v1.5 signature against a
// digest the caller has already computed. Both take their hash from the same algorithm mapping.
// The libcrypto objects made here are held by owning pointers built on this deleter, so early
// returns and exceptions free them too.
template <auto release>
struct Release {
  template <typename T>
  void operator()(T* p) const {
    release(p);
  }
};
// The release function is part of the type, so an owner needs no deleter passed in, and unique_ptr
// skips the call for a null pointer.
template <typename T, auto release>
using Owned = std::unique_ptr<T, Release<release>>;

const EVP_MD* message_digest(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::sha1:
      return EVP_sha1();
    case DigestAlgorithm::sha256:
      return EVP_sha256();
    case DigestAlgorithm::sha384:
      return EVP_sha384();
    case DigestAlgorithm::sha512:
      return EVP_sha512();
  }
  // Reached only by a value outside the cases above.
  return EVP_sha512();
}

// Reads the bytes as an unsigned big-endian number: 01 00 01 gives 65537. The result is null when
// libcrypto cannot allocate it, which callers must check.
Owned<BIGNUM, BN_free> big_number(std::span<const std::uint8_t> bytes) {
  return Owned<BIGNUM, BN_free>(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

std::vector<std::uint8_t> digest(DigestAlgorithm algorithm,
                                 std::span<const std::string_view> pieces) {
  const Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), message_digest(algorithm), nullptr) != 1)
    throw std::bad_alloc();
  // Pieces run together in order with nothing between them, so "ab" and "c" hash the same as
  // "abc".
  for (const auto piece : pieces) EVP_DigestUpdate(context.get(), piece.data(), piece.size());
  // Sized for the largest digest, then cut to the length reported: 32 bytes for SHA-256.
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), out.data(), &size);
  out.resize(size);
  return out;
}

std::expected<bool, std::string> rsa_pkcs1_verify(DigestAlgorithm algorithm,
                                                  std::span<const std::uint8_t> modulus,
                                                  std::span<const std::uint8_t> exponent,
                                                  std::span<const std::uint8_t> digest,
                                                  std::span<const std::uint8_t> signature) {
  // libcrypto keeps its reasons in a per-thread queue: leave nothing there for later callers.
  struct ClearErrors {
    // Declared before the owners below, so it is destroyed after them and runs on every return
    // path.
    ~ClearErrors() { ERR_clear_error(); }
  } clear_errors;
  const auto cannot = [] {
    return std::unexpected(std::string("The system's cryptography could not use this RSA key."));
  };

  // Both numbers must outlive the builder's conversion to params, since the builder refers to them
  // until then.
  const auto n = big_number(modulus);
  const auto e = big_number(exponent);
  const Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
  if (!n || !e || !build ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
    return cannot();
  const Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
  const Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> make(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* made = nullptr;
  if (!params || !make || EVP_PKEY_fromdata_init(make.get()) != 1 ||
      EVP_PKEY_fromdata(make.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return cannot();
  const Owned<EVP_PKEY, EVP_PKEY_free> key(made);

  const Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> check(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // Init must come before the two settings. The hash set here fixes the digest length expected and
  // the algorithm identifier inside the padding. A setup failure gives the error text, while a
  // signature that does not match gives false.
  if (!check || EVP_PKEY_verify_init(check.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(check.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(check.get(), message_digest(algorithm)) != 1)
    return cannot();
  // 1 is a valid signature; anything else, including a signature libcrypto cannot even decode,
  // is not.
  return EVP_PKEY_verify(check.get(), signature.data(), signature.size(), digest.data(),
                         digest.size()) == 1;
}

}  // namespace tolvane::platform
