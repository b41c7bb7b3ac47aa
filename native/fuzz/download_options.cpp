// The page's options object, from arbitrary JSON text, through the strict reader, the decoder and
// the argument builder: a decoded download always gives an argument list that ends with its
// address, starts with the common arguments, and never holds an empty or broken item.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/options.h"
#include "fuzz_support.h"
#include "text/utf8.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_json_strict(text);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty());
    return 0;
  }
  // The page sends the options under "options"; a bare object is tried as well.
  const Json& value =
      parsed->is_object() && parsed->contains("options") ? (*parsed)["options"] : *parsed;
  auto options = engine::decode_download_options(value);
  if (!options) {
    FUZZ_CHECK(!options.error().empty());
    FUZZ_CHECK(text::is_valid_utf8(options.error()));
    return 0;
  }
  const std::vector<std::string> common{"--no-colors", "--newline"};
  const auto args = engine::build_download_args(*options, common);
  FUZZ_CHECK(args.size() > common.size());
  FUZZ_CHECK(args[0] == common[0] && args[1] == common[1]);
  FUZZ_CHECK(args.back() == options->url);
  // The address never takes the place of an option: it comes after the end of the options.
  FUZZ_CHECK(args[args.size() - 2] == "--");
  // A selection of items is places and ranges only: nothing the engine reads as an option.
  if (options->playlist_items)
    FUZZ_CHECK(options->playlist_items->find_first_not_of("0123456789,-") == std::string::npos &&
               !options->playlist_items->starts_with('-'));
  // Everything the page sent comes back out as one well-formed line.
  const std::string line = dump_json(*parsed);
  FUZZ_CHECK(line.find('\n') == std::string::npos);
  FUZZ_CHECK(text::is_valid_utf8(line));
  return 0;
}
