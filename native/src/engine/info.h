#pragma once
#include <expected>
#include <string>

#include "base/json.h"
#include "shell/app.h"

namespace tolvane::engine {

// Runs the engine with -J for url and gives the VideoInfo record, or the error text.
std::expected<Json, std::string> get_video_info(shell::App& app, const std::string& url);

// Runs the engine with --flat-playlist -J for url and gives the PlaylistInfo record, or the error
// text, as get_video_info does.
std::expected<Json, std::string> get_playlist_info(shell::App& app, const std::string& url);

}  // namespace tolvane::engine
