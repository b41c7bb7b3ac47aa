#pragma once
// The question asked before closing the window would stop downloads, in the page's language.
#include <string_view>

#include "shell/run.h"

namespace tolvane::app {

// Running and waiting downloads counted apart; no question (an empty text) when there are none.
// A language this program has no words for gets English.
shell::CloseQuestion close_question(int running, int waiting, std::string_view language);

}  // namespace tolvane::app
