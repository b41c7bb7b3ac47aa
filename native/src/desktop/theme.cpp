#include "desktop/theme.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

#include "platform/desktop.h"

namespace tolvane::desktop {
namespace {

constexpr std::uint32_t reg_dword = 4;             // REG_DWORD: little-endian
constexpr std::uint32_t reg_dword_big_endian = 5;  // REG_DWORD_BIG_ENDIAN

// "AppsUseLightTheme" reads as dark when it is one of the two 32-bit number types, exactly four
// bytes long, and holds 0.
bool registry_says_dark(const platform::RegistryValue& value) {
  if (value.data.size() != 4) return false;
  const auto& b = value.data;
  std::uint32_t number = 0;
  if (value.type == reg_dword) {
    number = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
  } else if (value.type == reg_dword_big_endian) {
    number = (std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  } else {
    return false;
  }
  return number == 0;
}

bool ends_with_dark(std::string_view name) {
  constexpr std::string_view suffix = "-dark";
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

bool is_dark(const platform::ThemeSetting& setting) {
  if (setting.apps_use_light_theme) return registry_says_dark(*setting.apps_use_light_theme);
  // The portal's answer is the desktop's own; 0 (no preference) leaves the choice to GTK's
  // settings, as GTK itself does.
  if (setting.portal_color_scheme == 1u) return true;
  if (setting.portal_color_scheme == 2u) return false;
  if (setting.gnome_color_scheme == "prefer-dark") return true;
  if (setting.gnome_color_scheme == "prefer-light") return false;
  if (setting.gtk_prefer_dark == true) return true;
  return setting.gtk_theme_name && ends_with_dark(*setting.gtk_theme_name);
}

bool system_dark(platform::DesktopLayer& layer) { return is_dark(layer.theme_setting()); }

bool system_dark() { return system_dark(platform::desktop_layer()); }

}  // namespace tolvane::desktop
