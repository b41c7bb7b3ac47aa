/*
 * Searches lines from the end backwards, so the first match found is the last error line.
 */
#include "engine/text.h"

#include "text/utf8.h"

namespace tolvane::engine {

std::optional<std::string> last_error_line(std::string_view text) {
  // A final line feed ends the last line; it does not start an empty one.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::size_t end = text.size();
  while (true) {
    // For "\nabc", end is 0 on the second round; end - 1 would wrap to npos, find the same line
    // feed again and loop for ever.
    const std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (std::size_t i = 0; i + 5 <= line.size(); ++i) {
      // Setting bit 0x20 turns 'E' (0x45) into 'e' (0x65); "errors" matches too.
      if ((line[i] | 0x20) == 'e' && (line[i + 1] | 0x20) == 'r' && (line[i + 2] | 0x20) == 'r' &&
          (line[i + 3] | 0x20) == 'o' && (line[i + 4] | 0x20) == 'r')
        return std::string(text::trim(line));
    }
    if (nl == std::string_view::npos) return std::nullopt;
    end = nl;
  }
}

}  // namespace tolvane::engine
