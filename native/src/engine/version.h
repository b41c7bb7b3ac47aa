#pragma once
#include <expected>
#include <string>

#include "app/json.h"
#include "platform/shell.h"

namespace tolvane::engine {

// {"ytdlp_version": text, "ffmpeg_ready": bool}, or the engine's not-found text.
std::expected<Json, std::string> engine_info(shell::App& app);
// The engine's own update report, or an error text.
std::expected<std::string, std::string> update_engine(shell::App& app);

}  // namespace tolvane::engine
