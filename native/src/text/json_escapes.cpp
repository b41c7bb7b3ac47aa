// JSON escapes of UTF-16 code units, and the repair of surrogates that lack their other half.
#include "text/json_escapes.h"

namespace tolvane::text {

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

}  // namespace tolvane::text
