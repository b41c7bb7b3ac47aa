#pragma once
#include <expected>
#include <string>

#include "app/json.h"
#include "platform/shell.h"

namespace tolvane::engine {

// {"ytdlp_version": text, "ffmpeg_ready": bool}, or the engine's not-found text.
std::expected<Json, std::string> engine_info(shell::App& app);
// Updates the engine: the managed copy (also when the engine found cannot update itself, as a
// package manager's) from the latest release, answering "yt-dlp A → B" or "yt-dlp B is up to
// date"; a self-updatable copy elsewhere with its own -U, answering its report. Or an error text.
std::expected<std::string, std::string> update_engine(shell::App& app);

}  // namespace tolvane::engine
