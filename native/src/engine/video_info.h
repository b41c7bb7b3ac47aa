#pragma once
// The page's VideoInfo record, taken from the engine's JSON description of a page.
#include <expected>
#include <string>
#include <string_view>

#include "app/json.h"

namespace tolvane::engine {

// Parses document as exactly one JSON value and fills VideoInfo from it; a value of another shape
// gives the fallbacks. Gives the JSON reader's description (naming line and column) when document
// is not one JSON value.
std::expected<Json, std::string> video_info_from_document(std::string_view document);

// The same through a complete JSON tree: slower, and the source of every error description.
std::expected<Json, std::string> video_info_from_tree(std::string_view document);

}  // namespace tolvane::engine
