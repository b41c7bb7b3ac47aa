/*
 * Steps the zoom along a fixed ladder and brings kept factors into range. Stepping and reading
 * both pass their number through in_range, so the result lies between zoom_smallest and
 * zoom_largest.
 */
#include "app/zoom.h"

#include <algorithm>
#include <cmath>

namespace tolvane::app {

namespace {

constexpr double ladder[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Factors this close count as the same rung: a kept 1.2499999 is on 1.25.
constexpr double same = 1e-3;

double in_range(double factor) {
  // clamp would hand NaN straight back, and would turn an infinity into an end of the range
  // instead of the normal size.
  if (!std::isfinite(factor)) return zoom_normal;
  return std::clamp(factor, zoom_smallest, zoom_largest);
}

}  // namespace

std::optional<ZoomStep> zoom_step_named(std::string_view name) {
  if (name == "in") return ZoomStep::in;
  if (name == "out") return ZoomStep::out;
  if (name == "reset") return ZoomStep::reset;
  return std::nullopt;
}

double zoom_after(double now, ZoomStep step) {
  now = in_range(now);
  switch (step) {
    case ZoomStep::in:
      // From 1.2499999 the rung 1.25 is not above 1.2509999, so the step goes on to 1.5.
      for (double rung : ladder)
        if (rung > now + same) return rung;
      return zoom_largest;
    case ZoomStep::out:
      for (auto it = std::rbegin(ladder); it != std::rend(ladder); ++it)
        if (*it < now - same) return *it;
      return zoom_smallest;
    case ZoomStep::reset:
      break;
  }
  return zoom_normal;
}

double zoom_from(const Json& value) {
  if (!value.is_number()) return zoom_normal;
  return in_range(value.get<double>());
}

}  // namespace tolvane::app
