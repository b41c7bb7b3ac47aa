#include "desktop/address_grab.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "platform/desktop.h"
#include "text/utf8.h"

namespace tolvane::desktop {
namespace {

using namespace std::chrono_literals;
using platform::KeyRow;

// The waits that give the browser time to react: after it is brought to the front, after Ctrl+L
// and after Ctrl+C. They are the only synchronisation with it and are never shortened.
constexpr auto wait_after_front = 130ms;
constexpr auto wait_after_select = 70ms;
constexpr auto wait_after_copy = 170ms;

// X11 has no class shared by every window of a browser engine, as Windows has; each browser names
// its windows through WM_CLASS. The class part (res_class) is what these browsers set whatever
// the profile: Chromium-based browsers derive it from their program name with its first letter
// in capitals (the instance part gains " (profile folder)" with a non-default profile, and web
// apps get "crx_..." instances under the browser's class); Gecko-based browsers set their
// remoting name, lower case in current releases, capitalised in older ones.
constexpr std::array<std::string_view, 16> chromium_classes = {
    "Chromium",
    "Chromium-browser",
    "Google-chrome",
    "Google-chrome-beta",
    "Google-chrome-unstable",
    "Microsoft-edge",
    "Microsoft-edge-beta",
    "Microsoft-edge-dev",
    "Brave-browser",
    "Brave-browser-beta",
    "Brave-browser-nightly",
    "Vivaldi-stable",
    "Vivaldi-snapshot",
    "Opera",
    "Yandex-browser",
    "Yandex-browser-beta",
};
constexpr std::array<std::string_view, 16> gecko_classes = {
    "firefox",
    "Firefox",
    "firefox-esr",
    "Firefox-esr",
    "firefox-nightly",
    "firefox-aurora",
    "firefoxdeveloperedition",
    "librewolf",
    "LibreWolf",
    "waterfox",
    "floorp",
    "Floorp",
    "zen",
    "Zen",
    "Tor Browser",
    "Mullvad Browser",
};
// Browsers of other engines whose address field answers Ctrl+L and Ctrl+C. GTK names the class
// after the program name with its first letter in capitals, which for GNOME Web is its application
// id in newer releases; Qt uses the application name as it is.
constexpr std::array<std::string_view, 8> other_classes = {
    "Epiphany", "epiphany", "Org.gnome.Epiphany", "org.gnome.Epiphany",
    "falkon",   "Falkon",   "konqueror",          "Konqueror",
};
// Gecko names the instance of every browser window after its window type, "Navigator", in all of
// its brands; other Gecko programs (a mail client, say) use other names.
constexpr std::string_view gecko_browser_instance = "Navigator";

bool listed(auto const& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::unexpected<std::string> failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

}  // namespace

bool is_browser_window(platform::WindowSystem system, const platform::WindowClass& window_class) {
  switch (system) {
    case platform::WindowSystem::win32:
      return window_class.name.find("Chrome_WidgetWin") != std::string::npos ||
             window_class.name == "MozillaWindowClass";
    case platform::WindowSystem::x11:
      return listed(chromium_classes, window_class.name) ||
             listed(gecko_classes, window_class.name) || listed(other_classes, window_class.name) ||
             (!window_class.name.empty() && window_class.instance == gecko_browser_instance);
  }
  return false;
}

std::expected<std::string, std::string> address_from_copied_text(std::string_view copied) {
  // Repairing first also makes sure the answer is well-formed UTF-8, whatever the clipboard held.
  const std::string repaired = text::to_valid_utf8(copied);
  const std::string_view trimmed = text::trim(repaired);
  if (trimmed.empty() || trimmed.find(' ') != std::string_view::npos ||
      trimmed.find('.') == std::string_view::npos) {
    return failure(grab_error::no_address);
  }
  std::string address(trimmed);
  if (address.starts_with("http://") || address.starts_with("https://")) return address;
  return "https://" + address;
}

std::expected<std::string, std::string> url_at_cursor(platform::DesktopLayer& layer) {
  // On Wayland only the windows of X11 clients (XWayland) can be seen, and the pointer only while
  // it is over one of them: not finding it there says why rather than that nothing is there.
  const bool wayland = layer.wayland_session();
  const auto point = layer.cursor_position();
  if (!point) return failure(wayland ? grab_error::wayland : grab_error::no_cursor);
  const auto browser = layer.top_level_window_at(*point);
  if (!browser) return failure(wayland ? grab_error::wayland : grab_error::no_window);
  if (!is_browser_window(layer.window_system(), layer.window_class(*browser))) {
    return failure(grab_error::not_browser);
  }

  // From here on every failure is silent and the call runs to its end, so the clipboard and the
  // focus are always given back.
  const auto previous_front = layer.foreground_window();
  const auto snapshot = layer.read_clipboard_text();
  layer.write_clipboard_text("");
  layer.bring_to_front(*browser);
  layer.sleep(wait_after_front);
  layer.send_keys(KeyRow::ctrl_l);
  layer.sleep(wait_after_select);
  layer.send_keys(KeyRow::ctrl_c);
  layer.sleep(wait_after_copy);
  layer.send_keys(KeyRow::escape);
  const std::string copied = layer.read_clipboard_text().value_or(std::string());
  layer.write_clipboard_text(snapshot ? std::string_view(*snapshot) : std::string_view());
  if (previous_front) layer.bring_to_front(*previous_front);

  return address_from_copied_text(copied);
}

std::expected<std::string, std::string> url_at_cursor() {
  return url_at_cursor(platform::desktop_layer());
}

std::string_view session_type() {
#ifdef _WIN32
  return "windows";
#else
  return platform::desktop_layer().wayland_session() ? "wayland" : "x11";
#endif
}

}  // namespace tolvane::desktop
