#pragma once
#include <expected>
#include <string>

#include "engine/options.h"
#include "engine/registry.h"
#include "platform/shell.h"

namespace tolvane::engine {

// Starts the engine for options, registers it and starts its two readers; the job then reports
// through dl:progress, dl:status and exactly one dl:done. Gives the error text when nothing could
// be started (no event is sent then).
std::expected<void, std::string> start_download(shell::App& app, DownloadState& state,
                                                DownloadOptions options);

}  // namespace tolvane::engine
