// The engine's JSON description of a page, as arbitrary bytes: either the reader's error, or a
// VideoInfo record that writes out as one well-formed line; the fast scanner and the full reader
// always give the same answer; the playlist's record is read from it too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "engine/video_info.h"
#include "fuzz_support.h"
#include "text/utf8.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  // The playlist's record from the same document: the reader's error, or entries with places
  // from 1 that write out as one well-formed line.
  if (auto playlist = engine::playlist_info_from_document(document)) {
    for (const auto& entry : (*playlist)["entries"])
      FUZZ_CHECK(entry["index"].get<long long>() >= 1);
    const std::string written = dump_json(*playlist);
    FUZZ_CHECK(text::is_valid_utf8(written) && written.find('\n') == std::string::npos);
  } else {
    FUZZ_CHECK(!playlist.error().empty());
  }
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
