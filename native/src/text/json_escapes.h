#pragma once
// JSON escapes of UTF-16 code units: reading them, and repairing the halves of surrogate pairs
// that producers leave when they cut a text inside an emoji. Shared by the engine's JSON and the
// page's messages.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::text {

// The value of one hexadecimal digit, or -1.
int hex_digit(char c);

// The low surrogate (DC00 to DFFF) of a six-character escape at the start of json_text, or 0.
unsigned low_surrogate_escape(std::string_view json_text);

// JSON text with every escaped surrogate that lacks its other half written as the escape of
// U+FFFD, or nothing when it has none. Producers cut texts inside an emoji and write the halves
// that way; a JSON reader refuses the whole document for them.
std::optional<std::string> escape_lone_surrogates(std::string_view json_text);

}  // namespace tolvane::text
