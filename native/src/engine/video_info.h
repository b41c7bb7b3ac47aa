#pragma once
// The page's VideoInfo and PlaylistInfo records, taken from the engine's JSON description of a
// page.
#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tolvane::engine {

// Parses document as exactly one JSON value and fills VideoInfo from it; a value of another shape
// gives the fallbacks. Gives the JSON reader's description (naming line and column) when document
// is not one JSON value.
std::expected<Json, std::string> video_info_from_document(std::string_view document);

// The same through a complete JSON tree: slower, and the source of every error description.
std::expected<Json, std::string> video_info_from_tree(std::string_view document);

// The page's PlaylistInfo record from the engine's flat description of a playlist: its title and
// id, and each entry's place (from 1, as the engine selects items), id, title, duration and
// address. A single video is one entry; anything else has none. The errors are the full
// reader's.
std::expected<Json, std::string> playlist_info_from_document(std::string_view document);

}  // namespace tolvane::engine
