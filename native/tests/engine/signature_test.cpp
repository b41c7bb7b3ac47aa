// Detached signatures made by gpg for this run (tests/fixtures/release_key.py, which names the
// folder in TOLVANE_TEST_FIXTURES), checked as the yt-dlp install checks SHA2-256SUMS: with the
// system's cryptography, libcrypto here and BCrypt under Wine; and which key it checks them with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/install/release_signature.h"
#include "platform/process.h"

namespace tolvane::engine {
namespace {

namespace fs = std::filesystem;

// An unset variable gives an empty string, which the Windows prefix leaves alone, so SetUp can
// tell from it that the run has no fixtures.
std::string fixtures() {
  const char* folder = std::getenv("TOLVANE_TEST_FIXTURES");
  std::string path = folder ? folder : "";
#ifdef _WIN32
  // The folder as Wine shows the build machine: its root is the drive Z:.
  if (path.starts_with("/")) path = "Z:" + path;
#endif
  return path;
}

std::string file(const std::string& name) { return fixtures() + "/" + name; }

// A file that is missing or cannot be opened reads as an empty string, with no failure raised
// here. Binary mode matters on Windows, where text mode would change line endings and so the
// signed bytes.
std::string read(const std::string& name) {
  std::ifstream in(platform::path_from_utf8(file(name)), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void set_env(const char* name, const char* value) {
#ifdef _WIN32
  // In the Windows C runtime an empty value removes the variable, so null has the same effect here
  // as unsetenv has below.
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Each test gets the signed document afresh. A fatal failure in SetUp keeps the test body from
// running, so the tests may count on document_ holding at least one byte.
class Signatures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fixtures().empty()) << "run through tests/fixtures/release_key.py run";
    document_ = read("SHA2-256SUMS");
    ASSERT_FALSE(document_.empty());
  }

  // The key file as the install takes it: through TOLVANE_YTDLP_KEY, for a local release server.
  static SigningKey key(const std::string& name) {
    const std::string path = file(name);
    set_env("TOLVANE_YTDLP_KEY", path.c_str());
    auto key = ytdlp_signing_key("http://127.0.0.1:8000");
    // Cleared at once, because the variable belongs to the whole process: the test of the pinned
    // key asks for the same local address and must find no key file named.
    set_env("TOLVANE_YTDLP_KEY", nullptr);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must
    // return one. After a failure the test goes on with an empty key.
    EXPECT_TRUE(key) << key.error();
    return key ? std::move(*key) : SigningKey{};
  }

  std::expected<void, std::string> verify(const SigningKey& key, const std::string& signature,
                                          const std::string& document) const {
    // The two names are fixed and only serve the messages. Errors therefore speak of
    // SHA2-256SUMS.sig even when the bytes came from another fixture, such as release.asc.
    return verify_detached(key, document, "SHA2-256SUMS", signature, "SHA2-256SUMS.sig");
  }

  std::string document_;
};

TEST_F(Signatures, MadeByGpgAcceptedOrRefusedWithTheReason) {
  const SigningKey release = key("release.asc");
  const SigningKey release_binary = key("release.gpg");
  const SigningKey subkeyed = key("subkeyed.asc");
  const SigningKey subkeyed_binary = key("subkeyed.gpg");
  const SigningKey other = key("other.asc");
  const std::string made_by = "SHA2-256SUMS.sig was refused: it was made by the key ";
  // refused has three forms: null for a valid signature, the marker "made by" for a signature by
  // another key, and otherwise the complete error text.
  struct Case {
    const SigningKey* key;
    const char* signature;
    const char* refused;  // nullptr: valid
  };
  const Case cases[] = {
      {&release, "SHA2-256SUMS.sig", nullptr},
      {&release_binary, "SHA2-256SUMS.sig", nullptr},
      {&release, "SHA2-256SUMS.asc", nullptr},
      {&release_binary, "SHA2-256SUMS.sha384.sig", nullptr},
      {&release, "SHA2-256SUMS.sha512.sig", nullptr},
      {&subkeyed, "SHA2-256SUMS.subkey.sig", nullptr},
      {&subkeyed_binary, "SHA2-256SUMS.subkey.sig", nullptr},
      {&other, "SHA2-256SUMS.other.sig", nullptr},
      {&release, "SHA2-256SUMS.other.sig", "made by"},
      {&release, "SHA2-256SUMS.subkey.sig", "made by"},
      {&subkeyed, "SHA2-256SUMS.sig", "made by"},
      {&release, "SHA2-256SUMS.sha1.sig",
       "SHA2-256SUMS.sig was refused: it was made with SHA-1, which is too weak to trust."},
      {&release, "SHA2-256SUMS.text.sig",
       "SHA2-256SUMS.sig was refused: it is a signature of type 0x01, not of a binary document "
       "(0x00)."},
      {&release, "release.asc",
       "SHA2-256SUMS.sig was refused: it is armoured as PGP PUBLIC KEY BLOCK, not as PGP "
       "SIGNATURE."},
      {&release, "SHA2-256SUMS",
       "SHA2-256SUMS.sig was refused: it is not made of OpenPGP packets."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signature) + " with " + c.key->name);
    const auto checked = verify(*c.key, read(c.signature), document_);
    if (!c.refused) {
      // The string_view makes this compare characters; two plain pointers would compare addresses.
      EXPECT_TRUE(checked) << checked.error();
    } else if (c.refused == std::string_view("made by")) {
      // ASSERT, because error() may only be read when there is no value.
      ASSERT_FALSE(checked);
      // Only the start and the end of the message are fixed here; the signer named between them is
      // left unchecked.
      EXPECT_TRUE(checked.error().starts_with(made_by)) << checked.error();
      EXPECT_TRUE(checked.error().ends_with(", not by " + c.key->name + ".")) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.refused);
    }
  }
}

TEST_F(Signatures, TheReleaseKeyIsPinnedUnlessTheReleasesAreLocal) {
  const std::string signature = read("SHA2-256SUMS.sig");
  // With the variable unset, a local address alone does not change the key. The signature is good
  // but made by the fixture's key, so the refusal below shows which key was used.
  const auto pinned = ytdlp_signing_key("http://127.0.0.1:8000");
  ASSERT_TRUE(pinned) << pinned.error();
  const auto checked = verify(*pinned, signature, document_);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(
      checked.error().ends_with(", not by yt-dlp's release key (AC0C BBE6 848D 6A87 3464 "
                                "AF4E 57CF 6593 3B5A 7581)."))
      << checked.error();

  // A file that is no key at all.
  set_env("TOLVANE_YTDLP_KEY", file("SHA2-256SUMS.sig").c_str());
  const auto not_a_key = ytdlp_signing_key("http://127.0.0.1:8000");
  set_env("TOLVANE_YTDLP_KEY", nullptr);
  ASSERT_FALSE(not_a_key);
  EXPECT_EQ(not_a_key.error(), "The key file TOLVANE_YTDLP_KEY names (" + file("SHA2-256SUMS.sig") +
                                   ") is not a key Tolvane can use: it does not begin with a "
                                   "public key.");
}

// Where one byte of a signature lies: in the part the signature covers, or in the unhashed
// subpackets, which it does not (they only help find the key).
bool unhashed(const std::string& signature, std::size_t at) {
  const auto first = static_cast<std::uint8_t>(signature[0]);
  // Length of the packet header. With bit 0x40 set it is counted as the tag and five length bytes.
  // Otherwise the low two bits give the size of the length: 0x89 ends in 01, so 1 + 2 = 3 bytes.
  const std::size_t header = (first & 0x40) ? 6 : 1 + (1u << (first & 3));
  // Reads two bytes, high one first: 0x01 0x1D gives 285. The casts keep bytes from 0x80 up from
  // turning negative where char is signed.
  auto number = [&](std::size_t i) {
    return static_cast<std::size_t>(static_cast<std::uint8_t>(signature[i])) << 8 |
           static_cast<std::uint8_t>(signature[i + 1]);
  };
  // After the header come four single-byte fields, the two-byte length of the hashed part, and
  // that part. With a header of 3 and a hashed length of 51, the unhashed length stands at 3 + 4 +
  // 2 + 51 = 60.
  const std::size_t unhashed_length_at = header + 4 + 2 + number(header + 4);
  // Continuing that example, an unhashed length of 10 makes bytes 62 to 71 unhashed. The length
  // bytes themselves, 60 and 61, do not count, so a flip there must still be refused.
  return at >= unhashed_length_at + 2 && at < unhashed_length_at + 2 + number(unhashed_length_at);
}

TEST_F(Signatures, AFlippedByteInTheDocumentOrTheSignatureIsRefused) {
  const SigningKey release = key("release.gpg");
  const std::string signature = read("SHA2-256SUMS.sig");
  // The untouched pair must pass first, or the refusals below would prove nothing about the
  // changes.
  ASSERT_TRUE(verify(release, signature, document_));
  const std::string invalid =
      "SHA2-256SUMS.sig was refused: it is not a valid signature of SHA2-256SUMS by " +
      release.name + "; the file or its signature was changed.";

  for (const std::size_t at : {std::size_t{0}, document_.size() / 2, document_.size() - 1}) {
    std::string changed = document_;
    changed[at] ^= 0x01;
    const auto checked = verify(release, signature, changed);
    ASSERT_FALSE(checked) << at;
    EXPECT_EQ(checked.error(), invalid);
  }
  const auto longer = verify(release, signature, document_ + "\n");
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), invalid);

  // Every byte the signature covers: never accepted, whatever the reason given.
  int refused_as_invalid = 0;
  for (std::size_t at = 0; at < signature.size(); ++at) {
    std::string changed = signature;
    changed[at] ^= 0x01;
    const auto checked = verify(release, changed, document_);
    // The position is judged on the original signature, as a flipped length byte would move the
    // borders. Unhashed bytes are still run through verify, but either result is accepted.
    if (unhashed(signature, at)) continue;
    EXPECT_FALSE(checked) << "byte " << at << " of " << signature.size();
    if (!checked && checked.error() == invalid) ++refused_as_invalid;
  }
  // Most of them are the signature's own bytes, refused by the RSA check.
  EXPECT_GE(refused_as_invalid, 256);

  // Armour that was changed fails its checksum before anything else.
  std::string armoured = read("SHA2-256SUMS.asc");
  // The checksum line begins with "=", so the match plus 2 is its first character.
  const std::size_t checksum = armoured.find("\n=") + 2;
  // The replacement always differs and is still a base64 letter, so the armour stays readable and
  // only the checksum is wrong.
  armoured[checksum] = armoured[checksum] == 'A' ? 'B' : 'A';
  const auto damaged = verify(release, armoured, document_);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(),
            "SHA2-256SUMS.sig was refused: its armour's checksum does not match what it holds.");
}

TEST(ReleaseSignature, OwnKeyIgnoredWithOneLineForAnyOtherReleaseSite) {
  set_env("TOLVANE_YTDLP_KEY", "/nonexistent/key.asc");
  testing::internal::CaptureStderr();
  const auto first = ytdlp_signing_key("https://github.com");
  const auto second = ytdlp_signing_key("https://mirror.example.org");
  // Both calls fall within one capture, and the text must equal a single notice, so the second
  // call must add nothing. The local call comes after it and is judged by its error alone.
  const std::string told = testing::internal::GetCapturedStderr();
  const auto local = ytdlp_signing_key("http://127.0.0.1:8000");
  // Cleared before the assertions, since a failing ASSERT leaves the test early and would hand the
  // variable on to later tests.
  set_env("TOLVANE_YTDLP_KEY", nullptr);

  for (const auto* key : {&first, &second}) {
    ASSERT_TRUE(*key) << key->error();
    EXPECT_EQ(openpgp::fingerprint_text((*key)->key.keys.front().fingerprint),
              ytdlp_key_fingerprint);
    EXPECT_EQ((*key)->name, "yt-dlp's release key (" + std::string(ytdlp_key_fingerprint) + ")");
  }
  EXPECT_EQ(told,
            "TOLVANE_YTDLP_KEY is ignored: a key of one's own is taken only together with a "
            "TOLVANE_RELEASES on 127.0.0.1.\n");
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error(),
            "The key file TOLVANE_YTDLP_KEY names (/nonexistent/key.asc) could not be read.");
}

}  // namespace
}  // namespace tolvane::engine
