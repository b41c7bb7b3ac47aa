#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tolvane::engine {

// One download as the page describes it.
struct DownloadOptions {
  std::string id;
  std::string url;
  std::string output_dir;
  std::string mode;
  std::string quality;
  std::string format;
  bool subtitles = false;
  bool embed_thumbnail = false;
  bool playlist = false;
  std::optional<std::string> section_start;  // absent and null are both "not given"
  std::optional<std::string> section_end;
  // The browser whose cookies the engine reads, by the engine's name for it; absent and null are
  // both "none".
  std::optional<std::string> cookies_from_browser;
  // The subtitle languages, as the engine's selector ("en.*,-live_chat"); absent and null are
  // both English, since "all" with automatic subtitles fetches every machine translation.
  std::optional<std::string> sub_langs;
  // Video that plays everywhere: H.264 with AAC sorted first (video mode only).
  bool compatible = false;
  // Title, artist, date and chapter marks written into the file.
  bool embed_metadata = false;
  // The most the engine may download per second, as the engine writes it ("2M", "500K").
  std::optional<std::string> rate_limit;
  // The playlist's items to download, by their 1-based places, as indices and ranges ("1-3,7");
  // absent and null are every item.
  std::optional<std::string> playlist_items;
};

// The longest item selection taken: far more than any playlist a page lists needs, and short
// enough for any system's command line.
inline constexpr std::size_t max_playlist_items_length = 16 * 1024;

// What subtitle languages are when none are given.
inline constexpr std::string_view default_sub_langs = "en.*,-live_chat";
// The sort that prefers what every player plays, within the chosen height.
inline constexpr std::string_view compatible_sort =
    "vcodec:h264,lang,quality,res,fps,hdr:12,acodec:aac";

// The browsers the engine can read cookies from, by its names for them.
inline constexpr std::string_view cookie_browsers[] = {"chrome", "chromium", "edge",   "firefox",
                                                       "brave",  "opera",    "vivaldi"};

// Decodes the page's options object. On failure gives a clause naming the key, such as
// "missing required key 'playlist' in 'options'"; the caller wraps it in the shell's sentence.
std::expected<DownloadOptions, std::string> decode_download_options(const Json& value);

// The engine's complete argument list for a download: common arguments first, the address last.
// Whether an engine of this version (as "--version" prints it) fills "{}" in the replacement of
// an output template field: releases from 2023.06.21 on do; older ones write the text as it is.
// A version that cannot be read is taken for a current one.
bool fills_template_replacements(std::string_view engine_version);

// With replacements_filled false, playlist mode uses a name template that older engines read the
// same way: the playlist's folder when the item has a playlist title, output_dir itself otherwise.
std::vector<std::string> build_download_args(const DownloadOptions& options,
                                             const std::vector<std::string>& common_args,
                                             bool replacements_filled = true);

}  // namespace tolvane::engine
