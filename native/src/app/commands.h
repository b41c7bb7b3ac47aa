#pragma once
// The page's one door into native code: the application's commands, matched by exact name against
// one table (docs/shell-interface.md and the companion's help list the same rows).
#include <span>
#include <string_view>

#include "shell/app.h"

namespace tolvane::app {

// Where a command's handler runs: on the thread that dispatches (the UI thread, which it must not
// hold up), or on a worker of the pool, for what waits on the engine, the network or the disk.
enum class RunsOn { ui, pool };

struct Command {
  std::string_view name;
  RunsOn runs_on;
  // Answers the request exactly once, now or from a task it starts.
  void (*handler)(shell::App& app, shell::Request& request);
  std::string_view arguments;  // the argument object's shape, as help shows it
  std::string_view summary;    // what it does, in a sentence without its end mark
};

// Every command, in the order help lists them.
std::span<const Command> commands();

// Takes the request over when its name is one of the commands (answering it now, or from a worker
// task) and gives true; gives false, leaving the request untouched, for any other name.
bool dispatch(shell::App& app, shell::Request& request);

// The answer to a call whose name no command has.
std::string unknown_command_error(std::string_view command);

// The answer to a call whose arguments its command cannot take; detail says why.
std::string argument_error(std::string_view command, std::string_view detail);

}  // namespace tolvane::app
