#include "engine/text.h"

#include <cstdint>

namespace tolvane::engine {

namespace {

// Length of the well-formed sequence at the start of s, or 0 when it is ill-formed; on 0, *bad is
// the number of bytes that form its maximal valid prefix (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t* bad) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) {
      *bad = i;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      *bad = i;
      return 0;
    }
  }
  return need;
}

// Decodes the code point at the start of text (which is valid UTF-8) and its length.
std::uint32_t code_point(std::string_view text, std::size_t* length) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) {
    *length = 1;
    return b0;
  }
  std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  if (n > text.size()) n = text.size();
  std::uint32_t cp = b0 & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  *length = n;
  return cp;
}

bool is_space(std::uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Length of the code point that ends at text.size(), walking back over continuation bytes.
std::size_t last_code_point_start(std::string_view text) {
  std::size_t i = text.size() - 1;
  while (i > 0 && text.size() - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Eight ASCII bytes at a time: the common case for engine output.
    while (i + 8 <= n) {
      std::uint64_t word;
      __builtin_memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = sequence_length(bytes.substr(i), &bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t len = sequence_length(bytes.substr(i), &bad);
    if (len) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// The code unit of a six-character escape at the start of text, or nothing.
std::optional<unsigned> unit_escape(std::string_view text) {
  if (text.size() < 6 || text[0] != '\\' || text[1] != 'u') return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    const int h = hex_digit(text[i]);
    if (h < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(h);
  }
  return v;
}

}  // namespace

unsigned low_surrogate_escape(std::string_view json_text) {
  const auto unit = unit_escape(json_text);
  return unit && *unit >= 0xDC00 && *unit <= 0xDFFF ? *unit : 0;
}

std::optional<std::string> escape_lone_surrogates(std::string_view json_text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    const char c = json_text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\' || i + 1 >= json_text.size()) continue;
    const auto unit = unit_escape(json_text.substr(i));
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      i += unit ? 5 : 1;  // the rest of this escape
      continue;
    }
    if (*unit <= 0xDBFF && low_surrogate_escape(json_text.substr(i + 6))) {
      i += 11;  // a whole pair
      continue;
    }
    if (!out) out.emplace();
    out->append(json_text.substr(copied, i - copied)).append("\\uFFFD");
    i += 5;
    copied = i + 1;
  }
  if (out) out->append(json_text.substr(copied));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    std::size_t len = 0;
    if (!is_space(code_point(text, &len))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    const std::size_t start = last_code_point_start(text);
    std::size_t len = 0;
    if (!is_space(code_point(text.substr(start), &len))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::optional<std::string> last_error_line(std::string_view text) {
  // A final line feed ends the last line; it does not start an empty one.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::size_t end = text.size();
  while (true) {
    const std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (std::size_t i = 0; i + 5 <= line.size(); ++i) {
      if ((line[i] | 0x20) == 'e' && (line[i + 1] | 0x20) == 'r' && (line[i + 2] | 0x20) == 'r' &&
          (line[i + 3] | 0x20) == 'o' && (line[i + 4] | 0x20) == 'r')
        return std::string(trim(line));
    }
    if (nl == std::string_view::npos) return std::nullopt;
    end = nl;
  }
}

}  // namespace tolvane::engine
