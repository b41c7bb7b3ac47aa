#pragma once
// The window's zoom: the ladder Ctrl+plus and Ctrl+minus climb, and the factor as it is kept.
#include <optional>
#include <string_view>

#include "base/json.h"

namespace tolvane::app {

inline constexpr double zoom_smallest = 0.5, zoom_largest = 3.0, zoom_normal = 1.0;

enum class ZoomStep { in, out, reset };

// "in", "out" or "reset"; nothing for any other name.
std::optional<ZoomStep> zoom_step_named(std::string_view name);

// The factor one step from `now`: the next rung of the ladder up or down (from between two rungs,
// the nearest in that direction; at an end, the end), or the normal size for reset.
double zoom_after(double now, ZoomStep step);

// A kept factor as read: a number in range as it is, one outside at the nearer end, anything
// else (a text, null, a number too large to hold) the normal size.
double zoom_from(const Json& value);

}  // namespace tolvane::app
