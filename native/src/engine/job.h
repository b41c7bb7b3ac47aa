#pragma once
#include <expected>
#include <string>

#include <memory>

#include "engine/job_events.h"
#include "engine/options.h"
#include "engine/registry.h"
#include "shell/app.h"

namespace tolvane::engine {

// Starts the engine for options, registers it and starts its two readers; the job then reports to
// sink, which it keeps until then: progress and phases, and exactly one end. Gives the error text
// when nothing could be started (the sink hears nothing then).
std::expected<void, std::string> start_download(shell::App& app, DownloadState& state,
                                                std::shared_ptr<JobSink> sink,
                                                DownloadOptions options);

}  // namespace tolvane::engine
