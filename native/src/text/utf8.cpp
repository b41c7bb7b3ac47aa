/*
 * Decodes, checks, repairs, writes and trims UTF-8. decode_one holds the rules of well-formedness;
 * the validity scan, the repair and the trimming step through text by the length it returns, so
 * they agree on where a bad sequence ends. That length is at least one, which is what makes their
 * loops end.
 */
#include "text/utf8.h"

#include <cstring>

namespace tolvane::text {

namespace {

// length counts the bytes accepted before the sequence broke, not the length its lead byte
// promised.
constexpr Decoded ill_formed(std::size_t length) {
  return {replacement_character, static_cast<std::uint8_t>(length), false};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

// Example: for E2 82 41 the lead asks for three bytes, 82 fits and 41 does not, so the result is
// U+FFFD with length 2 and the next call reads 41 as "A".
Decoded decode_one(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length;
  char32_t c;
  // The range the second byte must fall in: narrower after E0, ED, F0 and F4, which is what rules
  // out overlong forms, surrogates and code points past U+10FFFF as soon as that byte is seen.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A continuation byte without a lead, C0, C1, and F5 to FF: none can start a character.
    return ill_formed(1);
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The text ends inside a character; the bytes so far form one bad sequence.
    if (i >= bytes.size()) return ill_formed(i);
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < low || b > high) return ill_formed(i);
    c = (c << 6) | (b & 0x3F);
    // The narrowed range holds for the second byte only.
    low = 0x80, high = 0xBF;
  }
  return {c, static_cast<std::uint8_t>(length), true};
}

std::size_t valid_prefix_length(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: the common case for engine output.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // A set top bit in any of the eight bytes means non-ASCII; the code below then finds it byte
      // by byte.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode_one(bytes.substr(i));
    if (!d.valid) return i;
    i += d.length;
  }
  return n;
}

// Each round copies a good run and replaces one bad sequence, so "a", FF, "b" becomes "a", U+FFFD,
// "b".
std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (true) {
    const std::size_t good = valid_prefix_length(bytes);
    out.append(bytes.substr(0, good));
    bytes.remove_prefix(good);
    if (bytes.empty()) return out;
    out.append(replacement_utf8);
    bytes.remove_prefix(decode_one(bytes).length);
  }
}

// Example: U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacement_character;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode_one(text);
    if (!d.valid || !is_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    // The last character starts at most three continuation bytes before the end.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    const Decoded d = decode_one(text.substr(start));
    // The length must reach the end exactly. In a space followed by a stray 80, the step back
    // lands on the space, whose length 1 is not 2, so both stay.
    if (!d.valid || d.length != text.size() - start || !is_white_space(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

}  // namespace tolvane::text
