// The engine's JSON description of a page, as arbitrary bytes: either the reader's error, or a
// VideoInfo record that writes out as one well-formed line; the fast scanner and the full reader
// always give the same answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/json.h"
#include "engine/video_info.h"
#include "fuzz_support.h"
#include "text/utf8.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  auto info = engine::video_info_from_document(document);
  // The fast scanner and the full reader must agree on every document: both fail, or both give
  // the same record.
  auto from_tree = engine::video_info_from_tree(document);
  FUZZ_CHECK(info.has_value() == from_tree.has_value());
  if (!info) {
    FUZZ_CHECK(!info.error().empty());
    return 0;
  }
  FUZZ_CHECK(dump_json(*info) == dump_json(*from_tree));
  FUZZ_CHECK(info->is_object());
  const std::string line = dump_json(*info);
  FUZZ_CHECK(line.find('\n') == std::string::npos);
  FUZZ_CHECK(text::is_valid_utf8(line));
  // What we write, we read back.
  FUZZ_CHECK(parse_json_strict(line).has_value());
  return 0;
}
