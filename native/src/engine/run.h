#pragma once
// Running the engine to its end and keeping everything it printed.
#include <expected>
#include <span>
#include <string>

#include "platform/process.h"

namespace tolvane::engine {

struct Collected {
  std::string out;
  std::string err;  // stays empty when standard error went to the null device
  int exit_code = 0;
};

// Starts program (the runtime's folder first in its PATH, as for every engine run), reads both
// streams at once to their ends (so that neither pipe can fill up and stall the engine), then
// waits for the exit. No time limit. Gives the system's description when the process cannot be
// started, read or waited for.
std::expected<Collected, std::string> collect(const std::string& program,
                                              std::span<const std::string> args,
                                              platform::ErrorOutput err);

}  // namespace tolvane::engine
