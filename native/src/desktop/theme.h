#pragma once

namespace tolvane::desktop {

// Whether the system asks applications for a dark look. Never fails: every problem reads as light.
// Reads the setting anew on every call.
bool system_dark();

}  // namespace tolvane::desktop
