#pragma once

namespace tolvane::platform {
class DesktopLayer;
struct ThemeSetting;
}  // namespace tolvane::platform

namespace tolvane::desktop {

// Whether the system asks applications for a dark look. Never fails: every problem reads as light.
// Reads the setting anew on every call.
bool system_dark();

// The same over a given desktop layer.
bool system_dark(platform::DesktopLayer& layer);

// Whether these settings, as read, ask for a dark look.
bool is_dark(const platform::ThemeSetting& setting);

}  // namespace tolvane::desktop
