/*
 * Checks a link given at launch, puts it behind a fixed first line as a message, and reads such a
 * message back. The link passes check_link when it comes from the command line and again when a
 * message is read, so the reader does not rely on the sender. hand_over_message itself checks
 * nothing.
 */
#include "desktop/hand_over.h"

#include "text/utf8.h"

namespace tolvane::desktop {

namespace {

// The first line of every message; a new form of message would get a new one.
constexpr std::string_view opening = "tolvane-open 1\n";

// Goes beyond ASCII blanks: a no-break space (0xa0), an ideographic space (0x3000) or a byte order
// mark (0xfeff) would be hard to see inside a link.
bool space_or_control(char32_t c) {
  return c <= 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

}  // namespace

std::expected<std::string, std::string> check_link(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::unexpected("The link is not valid UTF-8 text.");
  std::string_view link = text::trim(text);
  if (link.empty()) return std::unexpected("The link is empty.");
  if (link.size() > max_link_size)
    return std::unexpected("The link is longer than " + std::to_string(max_link_size) + " bytes.");
  // Decoding relies on the UTF-8 check above. Blanks at the ends are trimmed by now, so only those
  // inside the link are refused.
  for (std::string_view rest = link; !rest.empty();) {
    auto one = text::decode_one(rest);
    if (space_or_control(one.code_point))
      return std::unexpected("The link holds a space or a control character: give one link.");
    rest.remove_prefix(one.length);
  }
  return std::string(link);
}

std::expected<std::optional<std::string>, std::string> launch_link(
    std::span<const std::string> args) {
  if (args.empty()) return std::nullopt;
  if (args.size() > 1) return std::unexpected(std::string("Give at most one link."));
  // Tested before check_link, which would accept "--help" as a link.
  if (args[0].starts_with('-'))
    return std::unexpected("Unknown option '" + text::to_valid_utf8(args[0]) +
                           "': the only argument taken is a link.");
  auto link = check_link(args[0]);
  if (!link) return std::unexpected(link.error());
  return std::optional<std::string>(std::move(*link));
}

std::string hand_over_message(std::string_view link) {
  std::string out(opening);
  out += link;
  return out;
}

std::optional<std::string> read_hand_over(std::string_view bytes) {
  if (bytes.size() > max_hand_over_size || !bytes.starts_with(opening)) return std::nullopt;
  bytes.remove_prefix(opening.size());
  // The opening line alone is a message without a link and gives an empty string; nullopt means
  // the bytes were refused.
  if (bytes.empty()) return std::string();
  auto link = check_link(bytes);
  if (!link) return std::nullopt;
  return std::move(*link);
}

}  // namespace tolvane::desktop
