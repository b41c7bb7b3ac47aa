// Reading OpenPGP keys and signatures, packet by packet: the header and subpacket length forms,
// the issuer in either area, everything refused with its reason (other versions, weak hashes,
// other kinds, truncation, damaged armour), subkeys and their bindings, and yt-dlp's pinned key.
// Signatures made by gpg and checked with the system's cryptography are in signature_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "engine/install/openpgp.h"
#include "engine/install/release_signature.h"
#include "platform/crypto.h"

namespace tolvane::engine::openpgp {
namespace {

using std::string_literals::operator""s;

// The hash function handed to read_public_key for fingerprints. It copies as many bytes as a
// Fingerprint holds, which for SHA-1 is the whole digest of 20.
Fingerprint sha1(std::string_view bytes) {
  const std::string_view pieces[] = {bytes};
  const auto digest = platform::digest(platform::DigestAlgorithm::sha1, pieces);
  Fingerprint out{};
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

// Writes the lowest size bytes of value, highest first: be(300, 2) gives 01 2C. Higher bytes are
// dropped silently, so the caller must choose a size that fits.
std::string be(std::uint32_t value, int size) {
  std::string out;
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// A subpacket with a one-, two- or five-octet length.
std::string subpacket(int type, const std::string& body, bool critical = false, int form = 1) {
  // The stated length counts the type octet as well as the body, hence the one added.
  const std::uint32_t length = static_cast<std::uint32_t>(body.size()) + 1;
  std::string head;
  if (form == 1) {
    head = be(length, 1);
  } else if (form == 2) {
    // This form starts at 192, and a smaller length would wrap around. A body of 300 has length
    // 301, and 301 - 192 = 109 gives the octets C0 6D.
    head = be(((length - 192) >> 8) + 192, 1) + be((length - 192) & 0xFF, 1);
  } else {
    // The five-octet form may also hold small lengths: a body of 20 gives FF 00 00 00 15.
    head = "\xFF"s + be(length, 4);
  }
  // The top bit of the type octet marks a subpacket as critical, so type 20 becomes 0x94.
  return head + static_cast<char>(type | (critical ? 0x80 : 0)) + body;
}

// Builds an OpenPGP number: its length in bits as two octets, then its bytes. The zero bits at the
// top of the first byte are not counted, so 01 00 01 has 24 - 7 = 17 bits and becomes 00 11 01 00
// 01. The first byte must exist and not be zero, or the loop never finds a set bit.
std::string mpi(const std::string& bytes) {
  int bits = static_cast<int>(bytes.size()) * 8;
  for (auto top = static_cast<std::uint8_t>(bytes[0]); !(top & 0x80); top <<= 1) --bits;
  return be(static_cast<std::uint32_t>(bits), 2) + bytes;
}

// The header forms a packet can have. The old ones keep the kind of length in the lowest two bits
// of the first octet, the new ones show it by the value of the first length octet.
enum class Header { old1, old2, old4, old_open, new1, new2, new5 };

// Puts a header before the body in the chosen form. The body has to suit the form, as nothing is
// checked: old1 holds up to 255 octets, new1 up to 191, and new2 needs at least 192.
std::string packet(int tag, const std::string& body, Header header = Header::new5) {
  const auto n = static_cast<std::uint32_t>(body.size());
  switch (header) {
    case Header::old1:
      // The tag sits above the two length bits, so a signature, tag 2, begins with 0x88 here.
      return be(0x80 | (tag << 2), 1) + be(n, 1) + body;
    case Header::old2:
      return be(0x80 | (tag << 2) | 1, 1) + be(n, 2) + body;
    case Header::old4:
      return be(0x80 | (tag << 2) | 2, 1) + be(n, 4) + body;
    case Header::old_open:
      // No length is written. The body runs to the end of the input, so such a packet can only be
      // the last one.
      return be(0x80 | (tag << 2) | 3, 1) + body;
    case Header::new1:
      return be(0xC0 | tag, 1) + be(n, 1) + body;
    case Header::new2:
      // For a body of 563 octets, 563 - 192 = 371 gives C1 73.
      return be(0xC0 | tag, 1) + be(((n - 192) >> 8) + 192, 1) + be((n - 192) & 0xFF, 1) + body;
    case Header::new5:
      return be(0xC0 | tag, 1) + "\xFF" + be(n, 4) + body;
  }
  return body;
}

// The raw 20 bytes as a string, ready to go into a subpacket. The readable form in hexadecimal
// comes from fingerprint_text.
std::string text(const Fingerprint& f) { return {f.begin(), f.end()}; }

// The key is parsed once and then stays at the same address, so tests can compare the pointer
// signer returns with &pinned().keys.front().
const PublicKey& pinned() {
  static const PublicKey key = *read_public_key(ytdlp_public_key, sha1);
  return key;
}
// This is filled before main runs. The key it needs is a static inside pinned(), so it is parsed
// on that first call.
const std::string pinned_fingerprint = text(pinned().keys.front().fingerprint);
const std::string other_fingerprint(20, '\x42');

// The defaults make a well-formed version 4 RSA signature with SHA-256 over a binary document that
// names the pinned key. A test changes one field and so knows what a refusal is about.
struct SignatureSpec {
  int version = 4;
  int type = 0x00;
  int public_key_algorithm = 1;
  int hash_algorithm = 8;
  // Type 33 holds the issuer's fingerprint after an octet with the key version, 4. Type 2 holds
  // the creation time.
  std::string hashed = subpacket(33, "\x04" + pinned_fingerprint) + subpacket(2, be(1700000000, 4));
  // Type 16 holds the key id, which for a version 4 key is the last 8 of the 20 fingerprint bytes,
  // hence the 12.
  std::string unhashed = subpacket(16, pinned_fingerprint.substr(12));
  // Filler that is never checked against a key here. 0x5A has its top bit clear, so the stated
  // length is 511 bits, not 512.
  std::string value = mpi(std::string(64, '\x5A'));
};

// Lays the fields out in packet order. Both area lengths are taken from the strings as they are,
// so a test can damage a subpacket while the packet around it stays consistent. The octets 12 34
// are the start of the digest, which the reader has to hand back.
std::string signature_body(const SignatureSpec& s) {
  return be(static_cast<std::uint32_t>(s.version), 1) + be(static_cast<std::uint32_t>(s.type), 1) +
         be(static_cast<std::uint32_t>(s.public_key_algorithm), 1) +
         be(static_cast<std::uint32_t>(s.hash_algorithm), 1) +
         be(static_cast<std::uint32_t>(s.hashed.size()), 2) + s.hashed +
         be(static_cast<std::uint32_t>(s.unhashed.size()), 2) + s.unhashed + "\x12\x34" + s.value;
}

std::string signature(const SignatureSpec& s = {}, Header header = Header::new5) {
  return packet(2, signature_body(s), header);
}

TEST(OpenPgp, PinnedKeyIsYtDlpsReleaseKey) {
  const auto key = read_public_key(ytdlp_public_key, sha1);
  ASSERT_TRUE(key) << key.error();
  ASSERT_EQ(key->keys.size(), 1u);
  EXPECT_EQ(fingerprint_text(key->keys[0].fingerprint), ytdlp_key_fingerprint);
  EXPECT_EQ(fingerprint_text(key->keys[0].fingerprint),
            "AC0C BBE6 848D 6A87 3464 AF4E 57CF 6593 3B5A 7581");
  EXPECT_EQ(key->keys[0].modulus.size(), 512u);  // RSA-4096
  EXPECT_EQ(key->keys[0].exponent, (Bytes{0x01, 0x00, 0x01}));
  EXPECT_TRUE(key->keys[0].signs);

  // The same key unarmoured.
  const auto binary = dearmor(ytdlp_public_key, "PUBLIC KEY BLOCK");
  ASSERT_TRUE(binary) << binary.error();
  // read_public_key takes both armoured text and plain packets, and both must give the same
  // fingerprint.
  const auto again = read_public_key(*binary, sha1);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->keys[0].fingerprint, key->keys[0].fingerprint);
}

TEST(OpenPgp, Signatures) {
  // The default body has 4 + 2 + 29 + 2 + 10 + 2 + 66 = 115 octets, short enough for each of the
  // one-octet length forms.
  const std::string small = signature_body({});
  SignatureSpec key_id_only;
  // Only the creation time stays in the hashed area, so the key id in the default unhashed area is
  // the sole issuer.
  key_id_only.hashed = subpacket(2, be(1700000000, 4));
  SignatureSpec fingerprint_unhashed;
  // The creation time is marked critical here. That must not matter for a type the reader knows.
  fingerprint_unhashed.hashed = subpacket(2, be(1700000000, 4), true);
  fingerprint_unhashed.unhashed = subpacket(33, "\x04" + pinned_fingerprint);
  SignatureSpec long_subpackets;
  // Both added subpackets are of type 20 without the critical bit, so the reader has to step over
  // them by their lengths and still find the issuer.
  long_subpackets.hashed += subpacket(20, std::string(300, 'n'), false, 2) +
                            subpacket(20, std::string(20, 'n'), false, 5);
  SignatureSpec wrong_issuer;
  wrong_issuer.hashed = subpacket(33, "\x04" + other_fingerprint);
  wrong_issuer.unhashed = subpacket(16, other_fingerprint.substr(12));
  SignatureSpec sha384;
  sha384.hash_algorithm = 9;
  SignatureSpec sha512;
  sha512.hash_algorithm = 10;
  // The larger number makes the body 563 octets. The two-octet packet length needs this, as the
  // default body of 115 is too short for it.
  sha512.value = mpi(std::string(512, '\x7F'));

  auto with = [](auto change) {
    SignatureSpec s;
    change(s);
    return signature(s);
  };
  // The malformed subpacket rows work by length: 09 02 promises nine octets where one follows, and
  // a length of 00 leaves no room even for the type octet.
  struct Case {
    const char* what;
    std::string bytes;
    const char* refused;  // nullptr: read, and made by the pinned key
  };
  // In the number rows, nine stated bits cannot have 5A as the first of two octets, and sixteen
  // cannot begin with 00. E1 after the tag is a partial body length, and the text row fails
  // because S lacks the top bit that begins a packet header.
  const Case cases[] = {
      {"old format, one-octet length", packet(2, small, Header::old1), nullptr},
      {"old format, two-octet length", packet(2, small, Header::old2), nullptr},
      {"old format, four-octet length", packet(2, small, Header::old4), nullptr},
      {"old format, to the end", packet(2, small, Header::old_open), nullptr},
      {"new format, one-octet length", packet(2, small, Header::new1), nullptr},
      {"new format, two-octet length", signature(sha512, Header::new2), nullptr},
      {"new format, five-octet length", packet(2, small, Header::new5), nullptr},
      {"issuer key id only", signature(key_id_only), nullptr},
      {"issuer fingerprint unhashed", signature(fingerprint_unhashed), nullptr},
      {"two- and five-octet subpacket lengths", signature(long_subpackets), nullptr},
      {"SHA-384", signature(sha384), nullptr},
      {"a version 3 packet", with([](auto& s) { s.version = 3; }),
       "it is a version 3 signature, and only version 4 signatures are accepted"},
      {"a version 5 packet", with([](auto& s) { s.version = 5; }),
       "it is a version 5 signature, and only version 4 signatures are accepted"},
      {"MD5", with([](auto& s) { s.hash_algorithm = 1; }),
       "it was made with MD5, which is too weak"},
      {"SHA-1", with([](auto& s) { s.hash_algorithm = 2; }),
       "it was made with SHA-1, which is too weak to trust"},
      {"SHA-224", with([](auto& s) { s.hash_algorithm = 11; }), "SHA-224, which is too weak"},
      {"SHA3-256", with([](auto& s) { s.hash_algorithm = 12; }),
       "a hash algorithm Tolvane does not accept (12)"},
      {"a text signature", with([](auto& s) { s.type = 0x01; }),
       "it is a signature of type 0x01, not of a binary document (0x00)"},
      {"a key certification", with([](auto& s) { s.type = 0x13; }), "of type 0x13"},
      {"a DSA signature", with([](auto& s) { s.public_key_algorithm = 17; }),
       "it is not an RSA signature (public-key algorithm 17)"},
      {"an unknown critical subpacket",
       with([](auto& s) { s.hashed += subpacket(20, "note", true); }),
       "a critical subpacket Tolvane does not understand (type 20)"},
      {"no issuer", with([](auto& s) { s.hashed = s.unhashed = ""; }),
       "it does not name the key that made it"},
      {"a subpacket longer than its area", with([](auto& s) { s.hashed = "\x09\x02"; }),
       "its subpackets are malformed"},
      {"an empty subpacket", with([](auto& s) { s.unhashed = "\x00"s; }),
       "its subpackets are malformed"},
      {"bytes after the value", with([](auto& s) { s.value += "x"; }),
       "it has bytes after its signature value"},
      {"a value longer than stated", with([](auto& s) { s.value = "\x00\x09\x5A\x5A"s; }),
       "it holds a number whose stated length is wrong"},
      {"a value shorter than stated", with([](auto& s) { s.value = "\x00\x10\x00\x5A"s; }),
       "it holds a number whose stated length is wrong"},
      {"two signatures", signature() + signature(), "it holds more than one packet"},
      {"a key instead", packet(6, "\x04"), "it does not hold a signature"},
      {"partial body lengths", "\xC2\xE1" + small, "partial body lengths"},
      {"not a packet", "SHA2-256SUMS\n", "it is not made of OpenPGP packets"},
      {"nothing", "", "it is empty"},
      {"a wrong issuer", signature(wrong_issuer), "made by another key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_signature(c.bytes);
    // Compared as a string_view because comparing two plain pointers would compare addresses. This
    // row differs from the other refusals: the signature reads well, and only signer finds no key
    // for it.
    if (c.refused && c.refused == std::string_view("made by another key")) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(signer(pinned(), *read), nullptr);
      EXPECT_EQ(issuer_text(*read), "4242 4242 4242 4242 4242 4242 4242 4242 4242 4242");
      continue;
    }
    if (c.refused) {
      ASSERT_FALSE(read);
      // The table may hold just part of a message, so the text is searched for and not compared
      // whole.
      EXPECT_NE(read.error().find(c.refused), std::string::npos) << read.error();
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    // signer must return a pointer to the key inside the set, not some equal key.
    EXPECT_EQ(signer(pinned(), *read), &pinned().keys.front());
    EXPECT_EQ(read->digest_start, (std::array<std::uint8_t, 2>{0x12, 0x34}));
    EXPECT_TRUE(read->issuer_fingerprint || read->issuer_key_id);
  }

  // What is hashed after the document: the packet's hashed part and the version 4 trailer.
  const auto read = read_signature(signature());
  ASSERT_TRUE(read);
  // The hashed part is six octets, four of fields and two of area length, and then the hashed area
  // of 29: 35 in all. The trailer is therefore 04 FF 00 00 00 23. The unhashed area is not
  // included.
  const std::string hashed_part = small.substr(0, 6 + SignatureSpec{}.hashed.size());
  EXPECT_EQ(std::string(read->hashed.begin(), read->hashed.end()),
            hashed_part + "\x04\xFF" + be(static_cast<std::uint32_t>(hashed_part.size()), 4));
  EXPECT_EQ(read->value, Bytes(64, 0x5A));
  EXPECT_EQ(read->hash, platform::DigestAlgorithm::sha256);
  EXPECT_EQ(read_signature(signature(sha384))->hash, platform::DigestAlgorithm::sha384);
  EXPECT_EQ(read_signature(signature(sha512))->hash, platform::DigestAlgorithm::sha512);
}

TEST(OpenPgp, EveryCutIsRefused) {
  for (const std::string& whole : {signature(), packet(2, signature_body({}), Header::old2)}) {
    // The loop starts at one because empty input has a message of its own, and stops one short of
    // the whole. Both header forms state their length, so a cut at whatever place must be noticed,
    // even inside the header.
    for (std::size_t n = 1; n < whole.size(); ++n) {
      const auto read = read_signature(whole.substr(0, n));
      ASSERT_FALSE(read) << n;
      EXPECT_EQ(read.error(), "it is cut short") << n;
    }
  }
  const std::string key = *dearmor(ytdlp_public_key, "PUBLIC KEY BLOCK");
  // The body of an RSA-4096 key has 1 + 4 + 1 + 514 + 5 = 525 octets, so the cuts up to 300 fall
  // inside the key packet.
  for (const std::size_t n : {1u, 5u, 100u, 300u, 530u}) {
    const auto read = read_public_key(key.substr(0, n), sha1);
    ASSERT_FALSE(read) << n;
    EXPECT_EQ(read.error(), "it is cut short") << n;
  }
}

// Encodes without line breaks or a checksum, so the armour rows can add their own line breaks.
std::string base64(const std::string& bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes are packed into 24 bits and read back as four groups of six. Bytes missing at
    // the end count as zero.
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    // One byte left over gives two letters and "==", two bytes give three letters and "=". The
    // default signature has 121 octets, 40 groups of three and one more, so its 164 characters end
    // in "==".
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

TEST(OpenPgp, Armour) {
  const std::string key(ytdlp_public_key);
  // Changes the first place where from occurs. The text must be in the key, since replace throws
  // when find has found nothing.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = key;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  std::string crlf;
  for (const char c : key) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::string body = base64(signature());
  struct Case {
    const char* what;
    std::string text;
    const char* kind;
    const char* refused;
  };
  // A changed letter is still valid base64, so only the checksum can notice it. The asterisk is
  // outside the alphabet and must be reported as such, not as a wrong checksum. The signature row
  // has no checksum and must still be read, with its text broken after 64 characters, a multiple
  // of four.
  const Case cases[] = {
      {"the pinned key", key, "PUBLIC KEY BLOCK", nullptr},
      {"with CR LF and headers",
       replaced("-----\n\n", "-----\r\nVersion: GnuPG v2\r\nComment: pinned\r\n\r\n") + "\n",
       "PUBLIC KEY BLOCK", nullptr},
      {"with CR LF", "\n  \n" + crlf, "PUBLIC KEY BLOCK", nullptr},
      {"a checksum that does not match", replaced("=bJkn", "=bJko"), "PUBLIC KEY BLOCK",
       "its armour's checksum does not match what it holds"},
      {"a changed letter", replaced("mQINBGP78C4B", "mQINBGP78C4C"), "PUBLIC KEY BLOCK",
       "its armour's checksum does not match what it holds"},
      {"a malformed checksum", replaced("=bJkn", "=bJk"), "PUBLIC KEY BLOCK",
       "its armour's checksum is malformed"},
      {"no end line", key.substr(0, key.find("-----END")), "PUBLIC KEY BLOCK",
       "its armour has no end line"},
      {"another end line", replaced("END PGP PUBLIC KEY BLOCK", "END PGP SIGNATURE"),
       "PUBLIC KEY BLOCK", "its armour has no end line"},
      {"not base64", replaced("mQINBGP78C4B", "mQINBGP7*C4B"), "PUBLIC KEY BLOCK",
       "its armour holds something that is not base64"},
      {"another kind", key, "SIGNATURE",
       "it is armoured as PGP PUBLIC KEY BLOCK, not as PGP SIGNATURE"},
      {"no armour", "mQINBGP78C4B\n", "SIGNATURE", "its armour does not begin with"},
      {"a signature without a checksum",
       "-----BEGIN PGP SIGNATURE-----\n\n" + body.substr(0, 64) + "\n" + body.substr(64) +
           "\n-----END PGP SIGNATURE-----\n",
       "SIGNATURE", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = dearmor(c.text, c.kind);
    if (c.refused) {
      ASSERT_FALSE(bytes);
      EXPECT_NE(bytes.error().find(c.refused), std::string::npos) << bytes.error();
    } else {
      ASSERT_TRUE(bytes) << bytes.error();
      // Accepted armour has to give back the exact packets: the default signature for the kind
      // SIGNATURE, otherwise the pinned key.
      EXPECT_EQ(*bytes, std::string(c.kind) == "SIGNATURE"
                            ? signature()
                            : *dearmor(ytdlp_public_key, "PUBLIC KEY BLOCK"));
    }
  }
  // Armour is found by itself, with white space before it.
  EXPECT_TRUE(read_signature("\n-----BEGIN PGP SIGNATURE-----\n\n" + body +
                             "\n-----END PGP SIGNATURE-----\n"));
}

// The body of an RSA key packet: version, creation time, algorithm, modulus and the exponent
// 65537. Version and algorithm can be set to values that must be refused.
std::string key_body(int version, int algorithm, const std::string& modulus) {
  return be(static_cast<std::uint32_t>(version), 1) + be(1700000000, 4) +
         be(static_cast<std::uint32_t>(algorithm), 1) + mpi(modulus) + mpi("\x01\x00\x01"s);
}

// Makes a signature that belongs to a key. Type 0x18 binds a subkey, 0x28 revokes one and 0x13
// certifies a user id. Subpacket 27 holds the key flags, and a negative value leaves it out, which
// is not the same as flags of zero.
std::string binding(int type, int flags) {
  SignatureSpec s;
  s.type = type;
  s.hashed = subpacket(33, "\x04" + pinned_fingerprint) +
             (flags >= 0 ? subpacket(27, be(static_cast<std::uint32_t>(flags), 1)) : "");
  return signature(s, Header::old2);
}

TEST(OpenPgp, KeysAndSubkeys) {
  // A modulus of 256 bytes gives a body of 269 octets, too long for a one-octet length.
  const std::string primary = packet(6, key_body(4, 1, std::string(256, '\xC1')), Header::old2);
  const std::string user_id = packet(13, "Tolvane test <test@tolvane.test>", Header::old1);
  // Each subkey gets its own fill byte, so the fingerprints differ and a signature can name
  // exactly one of them.
  auto subkey = [](char fill, int algorithm = 1) {
    return packet(14, key_body(4, algorithm, std::string(256, fill)), Header::old2);
  };
  const std::string signing = subkey('\xD1') + binding(0x18, 0x02);
  // The flags 0x0C are the two for encryption. The bit 0x02, for signing data, is missing.
  const std::string encrypting = subkey('\xD2') + binding(0x18, 0x0C);
  // The binding alone would let this subkey sign, so only the revocation after it can account for
  // a refusal.
  const std::string revoked = subkey('\xD3') + binding(0x18, 0x02) + binding(0x28, -1);
  const std::string unflagged = subkey('\xD4') + binding(0x18, -1);
  // Algorithm 22 is not RSA, and "curve" is no real key material. The reader must skip the packet
  // without failing the whole key.
  const std::string elliptic = packet(14, be(4, 1) + be(1700000000, 4) + be(22, 1) + "curve");

  // The encrypting subkey comes before the signing one, so taking the first subkey would be wrong.
  const auto key = read_public_key(primary + user_id + binding(0x13, 0x03) + encrypting + signing +
                                       revoked + unflagged + elliptic,
                                   sha1);
  ASSERT_TRUE(key) << key.error();
  ASSERT_EQ(key->keys.size(), 5u);  // the elliptic-curve subkey is of no use here
  // In the order of the packets: primary, encrypting, signing, revoked, unflagged. A subkey
  // without flags does not count as a signing key.
  const bool signs[] = {true, false, true, false, false};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(key->keys[i].signs, signs[i]) << i;
  // v4 fingerprints are SHA-1 of 0x99, the body's two-byte length and the body.
  const std::string body = primary.substr(3);
  EXPECT_EQ(key->keys[0].fingerprint,
            sha1("\x99"s + be(static_cast<std::uint32_t>(body.size()), 2) + body));

  // A signature names the signing subkey by fingerprint or by key id; the others sign nothing.
  for (std::size_t i = 0; i < 5; ++i) {
    SignatureSpec by_fingerprint;
    by_fingerprint.hashed = subpacket(33, "\x04" + text(key->keys[i].fingerprint));
    SignatureSpec by_key_id;
    // With the hashed area empty there is no fingerprint, and signer has to match by the last 8
    // bytes alone.
    by_key_id.hashed = "";
    by_key_id.unhashed = subpacket(16, text(key->keys[i].fingerprint).substr(12));
    for (const auto& issued : {by_fingerprint, by_key_id}) {
      const auto read = read_signature(signature(issued));
      ASSERT_TRUE(read) << read.error();
      // A key that may not sign gives nullptr, just as an unknown one does, even though it is in
      // the set.
      EXPECT_EQ(signer(*key, *read), signs[i] ? &key->keys[i] : nullptr) << i;
    }
  }

  struct Case {
    const char* what;
    std::string bytes;
    const char* refused;
  };
  // The number 00 00 in the empty modulus row has zero bits. It is written by hand because mpi
  // needs a first byte that is not zero.
  const Case cases[] = {
      {"a version 3 key", packet(6, key_body(3, 1, "\xC1")),
       "it holds a version 3 key, and only version 4 keys are accepted"},
      {"a version 5 key", packet(6, key_body(5, 1, "\xC1")), "a version 5 key"},
      {"a DSA key", packet(6, key_body(4, 17, "\xC1")),
       "its key is not an RSA signing key (public-key algorithm 17)"},
      {"an encryption-only RSA key", packet(6, key_body(4, 2, "\xC1")), "(public-key algorithm 2)"},
      {"two keys", primary + user_id + primary, "it holds more than one key"},
      {"a user id first", user_id + primary, "it does not begin with a public key"},
      {"an empty modulus", packet(6, be(4, 1) + be(0, 4) + be(1, 1) + "\x00\x00"s + mpi("\x03")),
       "its RSA key is malformed"},
      {"bytes after the key", packet(6, key_body(4, 1, "\xC1") + "x"), "its RSA key is malformed"},
      {"a signature instead", signature(), "it does not begin with a public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_public_key(c.bytes, sha1);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.refused), std::string::npos) << read.error();
  }
}

TEST(ReleaseSignature, OwnKeyOnlyForAReleaseServerOnThisComputer) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8000", true},
      {"http://127.0.0.1", true},
      {"https://127.0.0.1:8443/mirror", true},
      {"http://127.0.0.1:8000/fault/status404:SHA2-256SUMS.sig", true},
      {"https://github.com", false},
      {"http://localhost:8000", false},
      {"https://127.0.0.1.example.org", false},
      {"https://127.0.0.1@example.org", false},
      {"https://example.org/127.0.0.1", false},
      {"https://[::1]:8000", false},
  };
  for (const auto& [base, allowed] : cases) EXPECT_EQ(own_key_allowed(base), allowed) << base;
}

}  // namespace
}  // namespace tolvane::engine::openpgp
