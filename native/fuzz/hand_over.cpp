// A later launch's message, as arbitrary bytes: what is taken is one link (well-formed, within
// its size, nothing to split it), which the link check gives back unchanged and which goes
// through a message of its own unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/hand_over.h"
#include "fuzz_support.h"
#include "text/utf8.h"

using namespace tolvane::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto link = read_hand_over(bytes);
  if (!link) return 0;
  FUZZ_CHECK(bytes.size() <= max_hand_over_size);
  FUZZ_CHECK(link->size() <= max_link_size);
  FUZZ_CHECK(tolvane::text::is_valid_utf8(*link));
  FUZZ_CHECK(read_hand_over(hand_over_message(*link)) == link);
  if (link->empty()) return 0;
  FUZZ_CHECK(link->find_first_of(" \t\r\n") == std::string_view::npos);
  const auto again = check_link(*link);
  FUZZ_CHECK(again && *again == *link);
  return 0;
}
