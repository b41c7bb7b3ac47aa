// The engine's download output, split into lines as the reader splits it, through the progress
// and phase rules: figures stay within their ranges, no line asks for more than two statuses,
// a playlist's item is never past its count, and the file name taken from the output is
// well-formed text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/lines.h"
#include "fuzz_support.h"
#include "text/utf8.h"

using namespace tolvane::engine;
using tolvane::text::is_valid_utf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  LineRules rules;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The reader hands the rules text, invalid sequences replaced.
    const std::string text = tolvane::text::to_valid_utf8(line);
    FUZZ_CHECK(is_valid_utf8(text));
    const LineEvents events = rules.handle(text);
    FUZZ_CHECK(events.status_count >= 0 && events.status_count <= 2);
    const auto item = parse_playlist_item(text);
    if (events.progress) {
      const Progress& p = *events.progress;
      // A progress line, or a playlist's next item, which starts at nothing.
      FUZZ_CHECK(text.starts_with("PROG|") || (item && p.percent == 0));
      FUZZ_CHECK(std::isnan(p.percent) || p.percent == -1 || (p.percent >= 0 && p.percent <= 100));
    }
    for (int i = 0; i < events.status_count; ++i) FUZZ_CHECK(!phase_word(events.status[i]).empty());
    FUZZ_CHECK(is_valid_utf8(rules.current_file()));
    if (item) FUZZ_CHECK(item->item >= 1 && item->item <= item->count);
    if (rules.item())
      FUZZ_CHECK(rules.item()->item >= 1 && rules.item()->item <= rules.item()->count);
    if (text.starts_with("PROG|")) {
      const auto direct = parse_progress(text);
      FUZZ_CHECK(direct.has_value() == events.progress.has_value());
    }
    start = end + 1;
  }
  // One field on its own, whatever it holds.
  const double field = progress_field(bytes);
  (void)field;
  return 0;
}
