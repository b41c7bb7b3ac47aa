#pragma once
// Text helpers of the engine runs: the engine's error lines.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::engine {

// The last line of an engine's standard error that mentions "error" in any letter case, trimmed.
// Lines end at line feeds (a carriage return before one is dropped); nothing when no line does.
std::optional<std::string> last_error_line(std::string_view text);

}  // namespace tolvane::engine
