#pragma once
// The question asked when the page has stopped answering, in the page's language.
#include <string_view>

#include "shell/run.h"

namespace tolvane::app {

// A language this program has no words for gets English; "pt-BR" speaks as "pt".
shell::HangQuestion hang_question(std::string_view language);

}  // namespace tolvane::app
