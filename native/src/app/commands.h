#pragma once
// The page's one door into native code: the application's commands, matched by exact name
// (the list is in docs/shell-interface.md).
#include <string_view>

#include "platform/shell.h"

namespace tolvane::app {

// Takes the request over when its name is one of the commands (answering it now, or from a worker
// task) and gives true; gives false, leaving the request untouched, for any other name.
bool dispatch(shell::App& app, shell::Request& request);

// The answer to a call whose name no command has.
std::string unknown_command_error(std::string_view command);

// The answer to a call whose arguments its command cannot take; detail says why.
std::string argument_error(std::string_view command, std::string_view detail);

}  // namespace tolvane::app
