// The text copied from a browser's address field, as arbitrary bytes: either the "no address"
// text, or one well-formed address with a scheme, no white space at either end and no space.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/address_grab.h"
#include "fuzz_support.h"
#include "platform/desktop.h"
#include "text/utf8.h"

// The grab over the system's desktop is not fuzzed; nothing here reaches it.
tolvane::platform::DesktopLayer& tolvane::platform::desktop_layer() { std::abort(); }

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view copied(reinterpret_cast<const char*>(data), size);
  const auto address = desktop::address_from_copied_text(copied);
  if (!address) {
    FUZZ_CHECK(address.error() == desktop::grab_error::no_address);
    return 0;
  }
  FUZZ_CHECK(text::is_valid_utf8(*address));
  FUZZ_CHECK(address->starts_with("http://") || address->starts_with("https://"));
  FUZZ_CHECK(address->find(' ') == std::string::npos);
  FUZZ_CHECK(address->find('.') != std::string::npos);
  FUZZ_CHECK(text::trim(*address) == *address);
  // Cleaning an address again changes nothing.
  const auto again = desktop::address_from_copied_text(*address);
  FUZZ_CHECK(again && *again == *address);
  return 0;
}
