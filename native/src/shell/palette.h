#pragma once
// The page's background (--bg in src/styles.css) in its two palettes, for what the host paints
// before the page does: the window and the web view's own background.
#include <cstdint>
#include <string_view>

namespace tolvane::shell {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb page_background(bool dark) {
  return dark ? Rgb{0x10, 0x11, 0x18} : Rgb{0xf6, 0xf7, 0xfb};
}

// The theme the first frame is painted in: the one the user chose in the page, else the system's.
constexpr bool first_frame_dark(std::string_view chosen, bool system_dark) {
  return chosen.empty() ? system_dark : chosen == "dark";
}

}  // namespace tolvane::shell
