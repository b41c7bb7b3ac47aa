/*
 * Reads JSON text into a value and writes a value back as text. Parsing first scans the brackets
 * for depth, then runs the library's parser with a callback that watches the keys. Text that is
 * too deep, a repeated key and the parser's own errors come back as an error text instead of an
 * exception.
 */
#include "base/json.h"

#include <set>
#include <vector>

namespace tolvane {

namespace {
// Not derived from Json::exception, so a repeated key and the parser's own errors are caught
// apart.
struct DuplicateKey {
  std::string key;
};
}  // namespace

std::optional<std::string> json_nesting_error(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character, a quote included
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_json_depth)
        return "the JSON nests deeper than " + std::to_string(max_json_depth) + " levels";
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  if (auto deep = json_nesting_error(text)) return std::unexpected(std::move(*deep));
  // One set of keys for each object still open, innermost last: {"a":{"a":1}} passes, while
  // {"a":1,"a":2} fails at the second "a".
  std::vector<std::set<std::string>> open_objects;
  auto check = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKey{parsed.get<std::string>()};
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check);
  } catch (const DuplicateKey& dup) {
    return std::unexpected("the key '" + dup.key + "' is given twice");
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string dump_json(const Json& value) {
  // The library's default handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tolvane
