#pragma once
// JSON as the host speaks it: records keep their keys in order, floating-point numbers keep their
// fraction (212.0), non-finite numbers are written as null, and text that is not valid UTF-8 never
// breaks a document (invalid bytes become U+FFFD when written).
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane {

using Json = nlohmann::ordered_json;

// Parses exactly one JSON value. A key given twice in any object is an error naming that key, so
// that an argument object never means two things at once.
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// One line of JSON (no line feed), invalid UTF-8 replaced.
std::string dump_json(const Json& value);

}  // namespace tolvane
