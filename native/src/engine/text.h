#pragma once
// Text helpers shared by the engine runs: the engine's bytes become UTF-8 text here.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::engine {

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Bytes as UTF-8 text, each ill-formed sequence (its maximal valid prefix, or one byte) replaced
// by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// text without white space at either end (ASCII and the Unicode space characters).
std::string_view trim(std::string_view text);

// The last line of an engine's standard error that mentions "error" in any letter case, trimmed.
// Lines end at line feeds (a carriage return before one is dropped); nothing when no line does.
std::optional<std::string> last_error_line(std::string_view text);

}  // namespace tolvane::engine
