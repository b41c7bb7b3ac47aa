#pragma once
// JSON as the host speaks it: records keep their keys in order, floating-point numbers keep their
// fraction (212.0), non-finite numbers are written as null, and text that is not valid UTF-8 never
// breaks a document (invalid bytes become U+FFFD when written).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects taken from a file or another process. Reading,
// copying and writing a value all follow its nesting; this bound keeps them far from the stack's
// end.
inline constexpr int max_json_depth = 512;

// Why the text cannot be read because it nests deeper than max_json_depth, or nothing. It looks
// only at the brackets outside strings, so it is quick enough to run before any parse.
std::optional<std::string> json_nesting_error(std::string_view text);

// Parses exactly one JSON value, nested no deeper than max_json_depth. A key given twice in any
// object is an error naming that key, so that an argument object never means two things at once.
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// One line of JSON (no line feed), invalid UTF-8 replaced.
std::string dump_json(const Json& value);

}  // namespace tolvane
