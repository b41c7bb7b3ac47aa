// The engine's standard error, as arbitrary bytes: the error line found is trimmed, names "error"
// in some letter case, holds no line feed, and is a line of the input; the repair and the
// trimming it leans on keep their own promises.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/text.h"
#include "fuzz_support.h"
#include "text/utf8.h"

using namespace tolvane::engine;
using tolvane::text::is_valid_utf8;
using tolvane::text::to_valid_utf8;
using tolvane::text::trim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string decoded = to_valid_utf8(bytes);
  FUZZ_CHECK(is_valid_utf8(decoded));
  if (is_valid_utf8(bytes)) FUZZ_CHECK(decoded == bytes);

  // Trimming is for text: the decoded bytes.
  const std::string_view trimmed = trim(decoded);
  FUZZ_CHECK(trimmed.size() <= decoded.size());
  FUZZ_CHECK(trim(trimmed) == trimmed);

  // The engine's error text reaches the rule decoded (invalid bytes already U+FFFD).
  const auto line = last_error_line(decoded);
  if (!line) return 0;
  FUZZ_CHECK(line->find('\n') == std::string::npos);
  FUZZ_CHECK(std::string_view(*line) == trim(*line));
  std::string lower(*line);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  FUZZ_CHECK(lower.find("error") != std::string::npos);
  FUZZ_CHECK(decoded.find(*line) != std::string::npos);
  return 0;
}
