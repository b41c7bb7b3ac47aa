#pragma once
#include <expected>
#include <string>

#include "app/json.h"
#include "platform/shell.h"

namespace tolvane::engine {

// Runs the engine with -J for url and gives the VideoInfo record, or the error text.
std::expected<Json, std::string> get_video_info(shell::App& app, const std::string& url);

}  // namespace tolvane::engine
