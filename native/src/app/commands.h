#pragma once
// The page's one door into native code: the commands below, matched by exact name.
#include <string_view>

#include "platform/shell.h"

namespace tolvane::app {

// The command names, as the page calls them.
inline constexpr std::string_view command_names[] = {
    "get_video_info", "start_download", "cancel_download", "system_dark",
    "url_at_cursor",  "engine_info",    "update_engine",   "engines_status",
    "install_engines", "cancel_install", "session_type", "list_downloads", "forget_download",
    "set_download_limit", "describe_download",
};

// Takes the request over when its name is one of the table's (answering it now, or from a worker
// task) and gives true; gives false, leaving the request untouched, for any other name.
bool dispatch(shell::App& app, shell::Request& request);

// The shell's own answer for a name outside the table.
std::string unknown_command_error(std::string_view command);

}  // namespace tolvane::app
