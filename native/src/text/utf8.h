#pragma once
// UTF-8 as every part of the host reads it. Text from outside (the engine, the clipboard, the
// system) may hold any bytes; what the host passes on is always well-formed, with each maximal
// subpart of an ill-formed sequence read as one U+FFFD, the practice browsers follow, so the page
// and the host count replacements alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::text {

inline constexpr char32_t replacement_character = U'\uFFFD';
inline constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";

// One step of decoding: the character at the start of the bytes and how many bytes it took. An
// ill-formed sequence is not valid, reads as U+FFFD and takes its maximal subpart (at least one
// byte), so that stepping on by `length` never skips a byte that could start a character.
struct Decoded {
  char32_t code_point;
  std::uint8_t length;
  bool valid;
};

// Decodes the character at the start of bytes, which must not be empty.
Decoded decode_one(std::string_view bytes);

// How many bytes at the start of bytes are well-formed UTF-8; bytes.size() when all are.
std::size_t valid_prefix_length(std::string_view bytes);

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
inline bool is_valid_utf8(std::string_view bytes) {
  return valid_prefix_length(bytes) == bytes.size();
}

// Bytes as well-formed UTF-8, each maximal subpart of an ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (a Unicode scalar value; U+FFFD for anything else).
void append_utf8(std::string& out, char32_t code_point);

// Text without white space (the characters with the Unicode White_Space property) at either end.
// Ill-formed bytes are not white space.
std::string_view trim(std::string_view text);

}  // namespace tolvane::text
