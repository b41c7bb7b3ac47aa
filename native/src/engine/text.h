#pragma once
// Text helpers shared by the engine runs: JSON escapes and the engine's error lines.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::engine {

// The value of one hexadecimal digit, or -1.
int hex_digit(char c);

// The low surrogate (DC00 to DFFF) of a six-character escape at the start of json_text, or 0.
unsigned low_surrogate_escape(std::string_view json_text);

// JSON text with every escaped surrogate that lacks its other half written as the escape of
// U+FFFD, or nothing when it has none. Producers cut texts inside an emoji and write the halves
// that way; a JSON reader refuses the whole document for them.
std::optional<std::string> escape_lone_surrogates(std::string_view json_text);

// The last line of an engine's standard error that mentions "error" in any letter case, trimmed.
// Lines end at line feeds (a carriage return before one is dropped); nothing when no line does.
std::optional<std::string> last_error_line(std::string_view text);

}  // namespace tolvane::engine
