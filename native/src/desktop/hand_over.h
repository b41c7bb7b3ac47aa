#pragma once
// A link handed to the application from outside: on its command line (the desktop entry's %u,
// "Open with"), or from a later launch to the window already running.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::desktop {

// The longest link taken, in bytes.
inline constexpr std::size_t max_link_size = 4096;

// One link as given: white space at either end is dropped; what is left must be well-formed
// UTF-8 of at most max_link_size bytes, with no white space or control character inside. The
// sentence for the user when it is not.
std::expected<std::string, std::string> check_link(std::string_view text);

// The program's arguments (after its own name): none, or one link. Anything else is refused with
// a sentence for the terminal.
std::expected<std::optional<std::string>, std::string> launch_link(
    std::span<const std::string> args);

// What a later launch sends to the running window: "come to the front", and the link when it was
// given one (empty for none).
std::string hand_over_message(std::string_view link);
// The longest message taken.
inline constexpr std::size_t max_hand_over_size = 64 + max_link_size;
// The link a message carries (empty when it carries none), or nothing when the bytes are not such
// a message: a wrong opening, too long, ill-formed, or more than one link.
std::optional<std::string> read_hand_over(std::string_view bytes);

}  // namespace tolvane::desktop
