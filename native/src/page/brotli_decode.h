#pragma once
// A Brotli decoder (RFC 7932) for the page's compressed files where the system has no Brotli
// library: one-shot, into a buffer of the known decompressed size.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace tolvane::page {

// The bytes the stream decodes to, or nothing if the stream is damaged or would not decode to
// exactly `size` bytes.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream, std::size_t size);

// The format's fixed data, generated at build time (see brotli_tables_gen.c).
namespace brotli_tables {
struct Transform {
  unsigned char
      type;  // 0 identity, 1-9 omit last n, 10 upper first, 11 upper all, 12-20 omit first
  unsigned char prefix[8];
  unsigned char prefix_size;
  unsigned char suffix[8];
  unsigned char suffix_size;
};
extern const unsigned char dictionary[122784];
extern const unsigned char size_bits_by_length[32];
extern const unsigned offsets_by_length[32];
// Four context modes (LSB6, MSB6, UTF8, signed), each 256 entries for the last byte and 256 for
// the one before; a literal's context is the two entries or'ed.
extern const unsigned char context_lookup[2048];
extern const Transform transforms[121];
}  // namespace brotli_tables

}  // namespace tolvane::page
