#pragma once
// The application's fixed configuration: compiled in, read once at start-up, never changed.
#include <string_view>

namespace tolvane::config {

inline constexpr std::string_view product_name = "Tolvane";
inline constexpr std::string_view version = "1.0.0";
inline constexpr std::string_view description = "Tolvane — Free 4K YouTube & Video Downloader";
inline constexpr std::string_view maker = "Tolvane Labs";
inline constexpr std::string_view maker_site = "https://tolvane.app";
inline constexpr std::string_view app_id = "app.tolvane.tolvane";

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view entry;  // the page's entry document
  int width, height;       // initial inner size, logical pixels
  int min_width, min_height;
  bool resizable, decorated, visible, focused;
};

inline constexpr WindowConfig main_window{
    .label = "main",
    .title = "Tolvane — 4K Video & YouTube Downloader",
    .entry = "index.html",
    .width = 960,
    .height = 720,
    // small enough for a 1920 x 1080 screen at 200 % (960 x 540), with a title bar and a task bar
    .min_width = 700,
    .min_height = 460,
    .resizable = true,
    .decorated = true,
    .visible = true,
    .focused = true,
};

}  // namespace tolvane::config
