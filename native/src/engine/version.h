#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/app.h"

namespace tolvane::engine {

// {"ytdlp_version": text, "ffmpeg_ready": bool}, or the engine's not-found text.
std::expected<Json, std::string> engine_info(shell::App& app);
// Updates the engine: the managed copy (also when the engine found cannot update itself, as a
// package manager's) from the latest release, answering "yt-dlp A → B" or "yt-dlp B is up to
// date"; a self-updatable copy elsewhere with its own -U, answering its report. Or an error text.
std::expected<std::string, std::string> update_engine(shell::App& app);

// The version the engine at path reports for itself ("--version", ffmpeg's "-version"), or
// nothing when it cannot be run or says nothing readable.
std::optional<std::string> installed_version(const std::string& path, std::string_view engine);

// Whether the engine file at path can update itself: a standalone build (not a script such as a
// package manager's launcher) in a folder it can write to.
bool self_updatable(const std::string& path);

}  // namespace tolvane::engine
