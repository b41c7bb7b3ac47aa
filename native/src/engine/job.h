#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "engine/options.h"
#include "engine/registry.h"
#include "platform/shell.h"

namespace tolvane::engine {

// The error text of a dl:done for a download that was cancelled.
inline constexpr std::string_view cancelled_mark = "__cancelled__";
// The error text of a dl:done for a download that was paused: ended like a cancel, its partial
// file left for a resume.
inline constexpr std::string_view paused_mark = "__paused__";

// Starts the engine for options, registers it and starts its two readers; the job then reports
// through dl:progress, dl:status and exactly one dl:done. Gives the error text when nothing could
// be started (no event is sent then).
std::expected<void, std::string> start_download(shell::App& app, DownloadState& state,
                                                DownloadOptions options);

}  // namespace tolvane::engine
