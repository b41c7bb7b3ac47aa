/*
 * Reads OpenPGP public keys and detached signatures, binary or armoured, into the numbers and
 * bytes an RSA check needs; the check itself is not made here. The input passes through
 * packet_bytes and split_packets, then read_key_packet or read_signature_packet, with Reader
 * guarding the end of the data. Packets and subpackets are views into the raw bytes, which must
 * outlive them, while PublicKey and Signature hold their own copies. signer then picks the key
 * that a signature names. Error texts begin with "it" or "its", so that a caller can set them
 * after the name of what was read.
 */
#include "engine/install/openpgp.h"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

namespace tolvane::engine::openpgp {

namespace {

constexpr int tag_signature = 2;
constexpr int tag_public_key = 6;
constexpr int tag_public_subkey = 14;

constexpr int subkey_binding = 0x18;
constexpr int subkey_revocation = 0x28;

constexpr int subpacket_creation_time = 2;
constexpr int subpacket_issuer = 16;
constexpr int subpacket_key_flags = 27;
constexpr int subpacket_issuer_fingerprint = 33;

constexpr std::string_view cut_short = "it is cut short";

// Gives the error half alone, which converts to an expected of whatever value type the calling
// function returns.
std::unexpected<std::string> refuse(std::string reason) {
  return std::unexpected(std::move(reason));
}

// Big-endian numbers and runs of bytes, never read past the end.
class Reader {
 public:
  // Keeps a view, not a copy: the bytes must outlive the reader and all that take() hands out.
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  [[nodiscard]] bool empty() const { return rest_.empty(); }
  [[nodiscard]] std::size_t left() const { return rest_.size(); }

  // Reads at most four bytes' worth, since the value has 32 bits: 01 02 gives 258. When too few
  // bytes are left it gives nothing and the position does not move.
  std::optional<std::uint32_t> number(std::size_t size) {
    if (rest_.size() < size) return std::nullopt;
    std::uint32_t value = 0;
    // The cast through an unsigned byte matters where char is signed: 0x99 would otherwise spread
    // ones over the higher bits.
    for (std::size_t i = 0; i < size; ++i)
      value = (value << 8) | static_cast<std::uint8_t>(rest_[i]);
    rest_.remove_prefix(size);
    return value;
  }

  std::optional<std::string_view> take(std::size_t size) {
    // Must come before remove_prefix, whose behaviour is undefined beyond the end of the view.
    if (rest_.size() < size) return std::nullopt;
    const std::string_view out = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return out;
  }

 private:
  std::string_view rest_;
};

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A multiprecision integer: its length in bits from the highest bit set, then its bytes. The
// length must be exact: the number is not hashed, so any slack would let its encoding change.
std::expected<Bytes, std::string> read_mpi(Reader& in) {
  const auto bits = in.number(2);
  // Bits are rounded up to whole bytes, so 9 bits take (9 + 7) / 8 = 2 bytes.
  const auto bytes = bits ? in.take((*bits + 7) / 8) : std::nullopt;
  if (!bytes) return refuse(std::string(cut_short));
  // Shifting the first byte down to the stated top bit must leave exactly 1. For 9 bits the shift
  // is 0, so a first byte of 01 passes while 00 and 03 are refused. A length of zero has no first
  // byte to test.
  if (*bits > 0 && (static_cast<std::uint8_t>(bytes->front()) >> ((*bits - 1) % 8)) != 1)
    return refuse("it holds a number whose stated length is wrong");
  return bytes_of(*bytes);
}

struct Packet {
  int tag = 0;
  std::string_view body;
};

// Cuts the data into packets by their headers alone, without looking into the bodies. On success
// the list holds at least one packet, which lets callers use front() without a test.
std::expected<std::vector<Packet>, std::string> split_packets(std::string_view bytes) {
  std::vector<Packet> out;
  Reader in(bytes);
  while (!in.empty()) {
    const std::uint32_t first = *in.number(1);
    if (!(first & 0x80)) return refuse("it is not made of OpenPGP packets");
    int tag = 0;
    std::optional<std::uint32_t> length;
    // This bit tells the two header formats apart. The newer one has the tag in the low six bits
    // and the length's form in the next octet; the older one has a four-bit tag and, in the lowest
    // two bits, the size of its length field.
    if (first & 0x40) {
      tag = static_cast<int>(first & 0x3F);
      const auto octet = in.number(1);
      if (!octet) return refuse(std::string(cut_short));
      if (*octet < 192) {
        length = *octet;
      } else if (*octet < 224) {
        // The two-octet form continues where one octet ends, at 192: octets 193 and 10 give (1 <<
        // 8) + 10 + 192 = 458.
        if (const auto second = in.number(1)) length = ((*octet - 192) << 8) + *second + 192;
      } else if (*octet == 255) {
        length = in.number(4);
      } else {
        return refuse("it uses partial body lengths, which keys and signatures never do");
      }
    } else {
      // 0x99, for example, gives tag 6, a public key, and its lowest bits, 1, announce a two-octet
      // length.
      tag = static_cast<int>((first >> 2) & 0x0F);
      switch (first & 3) {
        case 0:
          length = in.number(1);
          break;
        case 1:
          length = in.number(2);
          break;
        case 2:
          length = in.number(4);
          break;
        default:  // to the end of the data
          // Capped so that the cast to 32 bits cannot wrap on very large input.
          length = static_cast<std::uint32_t>(
              std::min<std::size_t>(in.left(), std::numeric_limits<std::uint32_t>::max()));
          break;
      }
    }
    // No length here means that the data ended inside the length field itself.
    if (!length) return refuse(std::string(cut_short));
    const auto body = in.take(*length);
    if (!body) return refuse(std::string(cut_short));
    out.push_back({tag, *body});
  }
  if (out.empty()) return refuse("it is empty");
  return out;
}

struct Subpacket {
  int type = 0;
  bool critical = false;
  std::string_view body;
};

// Splits one subpacket area, which must be used up exactly. An empty area is valid and gives an
// empty list.
std::expected<std::vector<Subpacket>, std::string> read_subpackets(std::string_view area) {
  std::vector<Subpacket> out;
  Reader in(area);
  while (!in.empty()) {
    const std::uint32_t octet = *in.number(1);
    std::optional<std::uint32_t> length;
    if (octet < 192) {
      length = octet;
    } else if (octet < 255) {
      // Unlike in split_packets, first octets from 224 to 254 belong to the two-octet form as
      // well, as subpackets have no partial lengths: 254 and 255 give (62 << 8) + 255 + 192 =
      // 16319.
      if (const auto second = in.number(1)) length = ((octet - 192) << 8) + *second + 192;
    } else {
      length = in.number(4);
    }
    // The length counts the type octet, so zero is malformed, and the front() below always has a
    // byte to read.
    const auto body = length && *length > 0 ? in.take(*length) : std::nullopt;
    if (!body) return refuse("its subpackets are malformed");
    const auto type = static_cast<std::uint8_t>(body->front());
    // The top bit marks the subpacket as critical and the other seven are its type: 0x90 is a
    // critical subpacket of type 16, the issuer. The body is stored without the type octet.
    out.push_back({type & 0x7F, (type & 0x80) != 0, body->substr(1)});
  }
  return out;
}

// Gives the first of that type. The pointer goes into list and is good only while list lives
// unchanged.
const Subpacket* find_subpacket(const std::vector<Subpacket>& list, int type) {
  const auto at = std::ranges::find(list, type, &Subpacket::type);
  return at == list.end() ? nullptr : &*at;
}

// A version 4 signature packet, whatever it signs.
struct SignaturePacket {
  int type = 0;
  int public_key_algorithm = 0;
  int hash_algorithm = 0;
  std::string_view hashed_part;  // from the version to the end of the hashed subpackets
  std::vector<Subpacket> hashed;
  std::vector<Subpacket> unhashed;
  std::array<std::uint8_t, 2> digest_start{};
  Bytes value;
};

// Algorithm 1 signs and encrypts, 3 only signs. RSA for encryption alone, 2, is left out on
// purpose, because such a key makes no signatures.
bool is_rsa(std::uint32_t algorithm) { return algorithm == 1 || algorithm == 3; }

// Serves both detached signatures and the bindings inside a key, so the type and the hash
// algorithm are passed on unjudged for the caller to decide.
std::expected<SignaturePacket, std::string> read_signature_packet(std::string_view body) {
  Reader in(body);
  const auto version = in.number(1);
  if (!version) return refuse(std::string(cut_short));
  if (*version != 4)
    return refuse("it is a version " + std::to_string(*version) +
                  " signature, and only version 4 signatures are accepted");
  // The fields are read without stopping and tested together below. A failed read leaves the
  // reader where it was, so a later field may hold the wrong bytes, but the joint test refuses the
  // packet before any of them is used.
  const auto type = in.number(1);
  const auto public_key_algorithm = in.number(1);
  const auto hash_algorithm = in.number(1);
  const auto hashed_length = in.number(2);
  const auto hashed = hashed_length ? in.take(*hashed_length) : std::nullopt;
  const auto unhashed_length = in.number(2);
  const auto unhashed = unhashed_length ? in.take(*unhashed_length) : std::nullopt;
  const auto digest_start = in.take(2);
  if (!type || !public_key_algorithm || !hash_algorithm || !hashed || !unhashed || !digest_start)
    return refuse(std::string(cut_short));
  SignaturePacket packet;
  packet.type = static_cast<int>(*type);
  packet.public_key_algorithm = static_cast<int>(*public_key_algorithm);
  packet.hash_algorithm = static_cast<int>(*hash_algorithm);
  // The 6 covers the version, the type, the two algorithms and the two-octet length. With 29 bytes
  // of hashed subpackets the part is 35 bytes long. It must be kept byte for byte, since the
  // digest is computed over it.
  packet.hashed_part = body.substr(0, 6 + hashed->size());
  auto hashed_list = read_subpackets(*hashed);
  if (!hashed_list) return std::unexpected(hashed_list.error());
  auto unhashed_list = read_subpackets(*unhashed);
  if (!unhashed_list) return std::unexpected(unhashed_list.error());
  packet.hashed = std::move(*hashed_list);
  packet.unhashed = std::move(*unhashed_list);
  packet.digest_start = {static_cast<std::uint8_t>((*digest_start)[0]),
                         static_cast<std::uint8_t>((*digest_start)[1])};
  // Must come before read_mpi: other algorithms lay out their signature values differently.
  if (!is_rsa(*public_key_algorithm))
    return refuse("it is not an RSA signature (public-key algorithm " +
                  std::to_string(*public_key_algorithm) + ")");
  auto value = read_mpi(in);
  if (!value) return std::unexpected(value.error());
  // The signature value has to end the packet, as no hash covers what might follow it.
  if (!in.empty()) return refuse("it has bytes after its signature value");
  packet.value = std::move(*value);
  return packet;
}

// Only SHA-256, SHA-384 and SHA-512 are accepted. The names further down serve the error text
// alone; an id without a name is refused too.
std::expected<platform::DigestAlgorithm, std::string> hash_algorithm(int id) {
  switch (id) {
    case 8:
      return platform::DigestAlgorithm::sha256;
    case 9:
      return platform::DigestAlgorithm::sha384;
    case 10:
      return platform::DigestAlgorithm::sha512;
    default:
      break;
  }
  const char* weak = id == 1    ? "MD5"
                     : id == 2  ? "SHA-1"
                     : id == 3  ? "RIPEMD-160"
                     : id == 11 ? "SHA-224"
                                : nullptr;
  if (weak) return refuse("it was made with " + std::string(weak) + ", which is too weak to trust");
  return refuse("it was made with a hash algorithm Tolvane does not accept (" + std::to_string(id) +
                ")");
}

// For a version other than 4, or an algorithm that is not RSA, the numbers and fingerprint_input
// stay empty, so version and algorithm have to be tested before these are used.
struct KeyPacket {
  std::uint32_t version = 0;
  std::uint32_t algorithm = 0;
  Bytes modulus;
  Bytes exponent;
  std::string fingerprint_input;  // what a version 4 fingerprint is the SHA-1 of
};

std::expected<KeyPacket, std::string> read_key_packet(std::string_view body) {
  Reader in(body);
  KeyPacket key;
  const auto version = in.number(1);
  if (!version) return refuse(std::string(cut_short));
  key.version = *version;
  // Other versions lay out their fields differently, so reading stops here without an error. The
  // caller decides: a primary key of this kind is refused, a subkey is passed over.
  if (key.version != 4) return key;
  const auto created = in.number(4);
  const auto algorithm = in.number(1);
  if (!created || !algorithm) return refuse(std::string(cut_short));
  key.algorithm = *algorithm;
  // Algorithm 2 is RSA as well, so its numbers are read and checked, although is_rsa turns it down
  // and read_public_key does not keep it.
  if (!is_rsa(key.algorithm) && key.algorithm != 2) return key;
  auto modulus = read_mpi(in);
  if (!modulus) return std::unexpected(modulus.error());
  auto exponent = read_mpi(in);
  if (!exponent) return std::unexpected(exponent.error());
  // An integer of zero bits reads as empty, so this also refuses a modulus or an exponent of zero.
  if (modulus->empty() || exponent->empty() || !in.empty())
    return refuse("its RSA key is malformed");
  // The length has only two octets in the fingerprint's input, so a longer body could not be
  // stated there.
  if (body.size() > 0xFFFF) return refuse("its key packet is too long");
  key.modulus = std::move(*modulus);
  key.exponent = std::move(*exponent);
  // A body of 269 bytes, 0x010D, gives the prefix 99 01 0D. The prefix is the same whichever
  // header format the packet came with, so the fingerprint does not depend on it.
  key.fingerprint_input = {'\x99', static_cast<char>(body.size() >> 8),
                           static_cast<char>(body.size() & 0xFF)};
  key.fingerprint_input.append(body);
  return key;
}

// Binary data cannot be mistaken for armour: its first byte has the top bit set, which neither
// whitespace nor a dash has.
bool armoured(std::string_view bytes) {
  const std::size_t start = bytes.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && bytes.substr(start).starts_with("-----BEGIN PGP ");
}

// Returns a string of its own either way. The caller must keep it in a variable while it uses the
// packets, as their bodies point into it.
std::expected<std::string, std::string> packet_bytes(std::string_view bytes,
                                                     std::string_view kind) {
  if (armoured(bytes)) return dearmor(bytes, kind);
  return std::string(bytes);
}

// Strict decoding: whitespace, foreign characters and a length that is not a multiple of four all
// give nothing. Empty text decodes to an empty string.
std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group, as one or two trailing '='. Anywhere else '=' has no
    // value and the text is refused, as in "QQ=A".
    const int padding =
        last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::uint32_t quantum = 0;
    for (int j = 0; j < 4; ++j) {
      // Padding stands in as zero bits and its bytes are not written out: "QQ==" gives the values
      // 16, 16, 0, 0, so the quantum 0x410000 and the single byte 'A'.
      const int v = j >= 4 - padding ? 0 : value(text[i + j]);
      if (v < 0) return std::nullopt;
      quantum = (quantum << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<char>(quantum >> 16));
    if (padding < 2) out.push_back(static_cast<char>((quantum >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(quantum & 0xFF));
  }
  return out;
}

// The CRC-24 of OpenPGP armour, worked bit by bit from the top. It finds damage to the text and
// proves nothing about who made it.
std::uint32_t crc24(std::string_view bytes) {
  std::uint32_t crc = 0xB704CE;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      // The polynomial includes bit 24 itself, so the XOR also clears the bit just shifted out and
      // the value stays within 24 bits.
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// Puts a space after every second byte: AB CD 12 becomes "ABCD 12".
std::string hex_groups(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 2 == 0) out.push_back(' ');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

// Works through the lines in order with one index: blank lines, the begin line, headers, data, an
// optional checksum and the end line. A part that is out of place makes the next test fail.
std::expected<std::string, std::string> dearmor(std::string_view text, std::string_view kind) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Trailing blanks and carriage returns go first, so that files with Windows line endings
    // compare equal to the exact begin and end lines below.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::size_t i = 0;
  while (i < lines.size() && lines[i].empty()) ++i;
  const std::string begin = "-----BEGIN PGP " + std::string(kind) + "-----";
  if (i == lines.size() || lines[i] != begin) {
    // The 11 characters of "-----BEGIN " and the five closing dashes make up the 16: "-----BEGIN
    // PGP MESSAGE-----" has 27 characters, and the 11 from position 11 are "PGP MESSAGE".
    if (i < lines.size() && lines[i].starts_with("-----BEGIN PGP ") && lines[i].ends_with("-----"))
      return refuse("it is armoured as " + std::string(lines[i].substr(11, lines[i].size() - 16)) +
                    ", not as PGP " + std::string(kind));
    return refuse("its armour does not begin with " + begin);
  }
  ++i;
  // Armour headers ("Version: ..."), then the blank line before the data.
  while (i < lines.size() && lines[i].find(':') != std::string_view::npos) ++i;
  while (i < lines.size() && lines[i].empty()) ++i;
  // Lines are joined before decoding, so a line need not hold whole groups of four characters. A
  // line beginning with '=' is the checksum, and one beginning with dashes ends the data.
  std::string encoded;
  while (i < lines.size() && !lines[i].starts_with('=') && !lines[i].starts_with("-----"))
    encoded.append(lines[i++]);
  std::optional<std::string> checksum;
  if (i < lines.size() && lines[i].starts_with('=')) {
    checksum = base64_decode(lines[i].substr(1));
    // Four base64 characters without padding give the three bytes of a CRC-24; any other size is
    // malformed.
    if (!checksum || checksum->size() != 3) return refuse("its armour's checksum is malformed");
    ++i;
  }
  if (i == lines.size() || lines[i] != "-----END PGP " + std::string(kind) + "-----")
    return refuse("its armour has no end line");
  auto decoded = base64_decode(encoded);
  if (!decoded) return refuse("its armour holds something that is not base64");
  // The checksum is optional. When there is one, its three bytes are put together with the highest
  // first and compared with the CRC of the decoded data, not of the text.
  if (checksum) {
    const std::uint32_t expected =
        (static_cast<std::uint32_t>(static_cast<std::uint8_t>((*checksum)[0])) << 16) |
        (static_cast<std::uint32_t>(static_cast<std::uint8_t>((*checksum)[1])) << 8) |
        static_cast<std::uint8_t>((*checksum)[2]);
    if (crc24(*decoded) != expected)
      return refuse("its armour's checksum does not match what it holds");
  }
  return std::move(*decoded);
}

// Collects the primary key and its RSA subkeys, with the primary always at index 0. The caller
// supplies SHA-1, which serves here only to work out fingerprints. Packets of other kinds, such as
// user names, are passed over.
std::expected<PublicKey, std::string> read_public_key(std::string_view bytes, Sha1 sha1) {
  const auto raw = packet_bytes(bytes, "PUBLIC KEY BLOCK");
  if (!raw) return std::unexpected(raw.error());
  const auto packets = split_packets(*raw);
  if (!packets) return std::unexpected(packets.error());
  if (packets->front().tag != tag_public_key) return refuse("it does not begin with a public key");

  const auto primary = read_key_packet(packets->front().body);
  if (!primary) return std::unexpected(primary.error());
  if (primary->version != 4)
    return refuse("it holds a version " + std::to_string(primary->version) +
                  " key, and only version 4 keys are accepted");
  if (!is_rsa(primary->algorithm))
    return refuse("its key is not an RSA signing key (public-key algorithm " +
                  std::to_string(primary->algorithm) + ")");
  PublicKey key;
  // The primary key may sign from the start; a subkey has to earn it through a binding.
  key.keys.push_back({primary->modulus, primary->exponent, sha1(primary->fingerprint_input), true});

  // Subkeys sign only where their binding says so (key flags) and no revocation follows. The
  // bindings are not checked cryptographically: the whole key is trusted as it was pinned.
  std::size_t subkey = 0;  // the subkey the signatures at hand belong to; 0 (the primary): none
  // Runs parallel to key.keys, with one entry for each key; both must grow together for the index
  // subkey to fit the two.
  std::vector<bool> revoked(1, false);
  for (std::size_t i = 1; i < packets->size(); ++i) {
    const Packet& packet = (*packets)[i];
    if (packet.tag == tag_public_key) return refuse("it holds more than one key");
    if (packet.tag == tag_public_subkey) {
      // Cleared before the subkey is read, so that when this one is passed over, its signatures do
      // not count for the subkey before it.
      subkey = 0;
      const auto read = read_key_packet(packet.body);
      if (!read) return std::unexpected(read.error());
      if (read->version != 4 || !is_rsa(read->algorithm)) continue;
      key.keys.push_back({read->modulus, read->exponent, sha1(read->fingerprint_input), false});
      revoked.push_back(false);
      subkey = key.keys.size() - 1;
    } else if (packet.tag == tag_signature && subkey != 0) {
      const auto binding = read_signature_packet(packet.body);
      // A binding that cannot be read grants nothing, because a subkey starts out with signs
      // false.
      if (!binding) continue;
      if (binding->type == subkey_revocation) revoked[subkey] = true;
      if (binding->type != subkey_binding) continue;
      // Looked for in the hashed area only, since the unhashed one is not part of what a signature
      // covers.
      const Subpacket* flags = find_subpacket(binding->hashed, subpacket_key_flags);
      // 0x02 in the first flags octet is the permission to sign data. A subkey whose flags are
      // missing or empty, or which may only encrypt, stays without it.
      if (flags && !flags->body.empty() && (static_cast<std::uint8_t>(flags->body[0]) & 0x02))
        key.keys[subkey].signs = true;
    }
  }
  // Applied after all packets are read, so a revocation wins whether it stands before or after the
  // binding. The loop begins at 1 because index 0 is the primary key.
  for (std::size_t i = 1; i < key.keys.size(); ++i)
    if (revoked[i]) key.keys[i].signs = false;
  return key;
}

// Accepts exactly one signature packet over a binary document, and prepares what a check needs
// without having seen the document.
std::expected<Signature, std::string> read_signature(std::string_view bytes) {
  const auto raw = packet_bytes(bytes, "SIGNATURE");
  if (!raw) return std::unexpected(raw.error());
  const auto packets = split_packets(*raw);
  if (!packets) return std::unexpected(packets.error());
  if (packets->front().tag != tag_signature) return refuse("it does not hold a signature");
  if (packets->size() > 1) return refuse("it holds more than one packet");
  const auto packet = read_signature_packet(packets->front().body);
  if (!packet) return std::unexpected(packet.error());
  // Other types hash something else than the plain bytes of a file; a text signature, for one,
  // converts line endings first.
  if (packet->type != 0x00) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return refuse(std::string("it is a signature of type 0x") + digits[(packet->type >> 4) & 15] +
                  digits[packet->type & 15] + ", not of a binary document (0x00)");
  }
  const auto hash = hash_algorithm(packet->hash_algorithm);
  if (!hash) return std::unexpected(hash.error());
  for (const Subpacket& s : packet->hashed) {
    // Critical means that a reader which does not understand the subpacket must not accept the
    // signature. The three types let through do not limit what the signature is worth; others are
    // refused when critical and ignored when not.
    if (s.critical && s.type != subpacket_creation_time && s.type != subpacket_issuer &&
        s.type != subpacket_issuer_fingerprint)
      return refuse("it holds a critical subpacket Tolvane does not understand (type " +
                    std::to_string(s.type) + ")");
  }

  Signature signature;
  signature.hash = *hash;
  signature.digest_start = packet->digest_start;
  signature.value = packet->value;
  // The issuer may be in either area: it only chooses the key, which the RSA check then proves.
  for (const auto* area : {&packet->hashed, &packet->unhashed}) {
    for (const Subpacket& s : *area) {
      // The body is a version octet, 4, and 20 bytes of fingerprint, so 21 in all. The hashed area
      // is walked first and the first match is kept, so an unhashed issuer never replaces a hashed
      // one.
      if (s.type == subpacket_issuer_fingerprint && s.body.size() == 21 && s.body[0] == 4 &&
          !signature.issuer_fingerprint) {
        Fingerprint fingerprint;
        std::ranges::copy(s.body.substr(1), fingerprint.begin());
        signature.issuer_fingerprint = fingerprint;
      } else if (s.type == subpacket_issuer && s.body.size() == 8 && !signature.issuer_key_id) {
        KeyId id;
        std::ranges::copy(s.body, id.begin());
        signature.issuer_key_id = id;
      }
    }
  }
  if (!signature.issuer_fingerprint && !signature.issuer_key_id)
    return refuse("it does not name the key that made it");

  // Version 4 hashes the document, the hashed part, then 0x04 0xFF and the hashed part's length.
  const std::size_t length = packet->hashed_part.size();
  // The document's bytes must be hashed before these. A hashed part of 35 bytes is followed by 04
  // FF 00 00 00 23, and the length does not count those six bytes.
  signature.hashed = bytes_of(packet->hashed_part);
  signature.hashed.insert(
      signature.hashed.end(),
      {0x04, 0xFF, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
       static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  return signature;
}

// Null means either that no key matches or that the matching one may not sign. The pointer goes
// into key.keys, so key must outlive it.
const RsaKey* signer(const PublicKey& key, const Signature& signature) {
  if (!signature.issuer_fingerprint && !signature.issuer_key_id) return nullptr;
  for (const RsaKey& k : key.keys) {
    if (!k.signs) continue;
    // A fingerprint decides alone when there is one, and the key ID is then not compared.
    // Otherwise the ID is matched with the last 8 of the 20 fingerprint bytes, which is what a
    // version 4 key ID is.
    if (signature.issuer_fingerprint
            ? *signature.issuer_fingerprint == k.fingerprint
            : std::equal(signature.issuer_key_id->begin(), signature.issuer_key_id->end(),
                         k.fingerprint.end() - 8))
      return &k;
  }
  return nullptr;
}

// Prefers the fingerprint, as signer does, so that a message names the same issuer the search went
// by.
std::string issuer_text(const Signature& signature) {
  if (signature.issuer_fingerprint) return fingerprint_text(*signature.issuer_fingerprint);
  if (signature.issuer_key_id) return hex_groups(*signature.issuer_key_id);
  return {};
}

std::string fingerprint_text(const Fingerprint& fingerprint) { return hex_groups(fingerprint); }

}  // namespace tolvane::engine::openpgp
