#pragma once
#include <expected>
#include <string>

namespace tolvane::desktop {

// The address shown by the browser window under the mouse cursor, read through the clipboard, or
// one of the four error texts.
std::expected<std::string, std::string> url_at_cursor();

}  // namespace tolvane::desktop
