/*
 * Turns the JSON options of a download into a checked DownloadOptions and that into the engine's
 * argument list. decode_download_options reads the keys in a fixed order and stops at the first
 * problem, using small readers that either return a value or a sentence naming the key.
 * build_download_args does no checking of its own and expects options that came through the
 * decoder. fills_template_replacements tells it, from the engine's version, which output name
 * template that engine understands.
 */
#include "engine/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <tuple>

namespace tolvane::engine {

namespace {

std::string key_clause(std::string_view key, std::string_view what) {
  return "the key '" + std::string(key) + "' in 'options' " + std::string(what);
}

// Null counts as a wrong type here, not as a missing key. An empty string is accepted. The object
// must really be a JSON object, which decode_download_options checks before it calls any reader.
std::expected<std::string, std::string> required_text(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end())
    return std::unexpected("missing required key '" + std::string(key) + "' in 'options'");
  if (!it->is_string()) return std::unexpected(key_clause(key, "must be a string"));
  return it->get<std::string>();
}

std::expected<bool, std::string> required_bool(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end())
    return std::unexpected("missing required key '" + std::string(key) + "' in 'options'");
  if (!it->is_boolean()) return std::unexpected(key_clause(key, "must be a boolean"));
  return it->get<bool>();
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                     std::string_view key) {
  auto it = object.find(key);
  // A missing key and an explicit null mean the same. An empty string does not: it comes back as a
  // present value, which the checked fields then refuse and the section times keep.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(key_clause(key, "must be a string or null"));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<bool, std::string> optional_bool(const Json& object, std::string_view key) {
  auto it = object.find(key);
  // Missing and null both read as false, so a caller that does not know the newer flags still
  // decodes.
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::unexpected(key_clause(key, "must be a boolean or null"));
  return it->get<bool>();
}

// A selector the engine reads as comma-separated language patterns, each perhaps negated with
// "-": letters, digits and the few marks of its patterns, nothing a shell or a path would mean.
bool sub_langs_valid(std::string_view value) {
  if (value.empty() || value.size() > 200) return false;
  // Taking each byte as unsigned char keeps the bytes of non-ASCII letters above the ranges, so
  // they are refused. "en.*,-live_chat" passes, while "en, ko" fails on its space.
  return std::ranges::all_of(value, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(".*,-_+?|()^$[]").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Digits, perhaps a fraction, perhaps one of K, M or G: "2M", "500K", "1.5M", "80000".
bool rate_limit_valid(std::string_view value) {
  if (value.size() > 32) return false;
  // At most one unit letter is cut off, and only in upper case: "1.5M" becomes "1.5", "500k" keeps
  // its k and fails, and "M" alone leaves nothing and fails.
  if (!value.empty() && std::string_view("KMG").find(value.back()) != std::string_view::npos)
    value.remove_suffix(1);
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto dot = value.find('.');
  if (dot == std::string_view::npos) return digits(value);
  // Only the first dot splits the number, so in "1.2.3" the second part is "2.3" and its dot is
  // refused. Both sides need a digit, which rules out ".5" and "2.".
  return digits(value.substr(0, dot)) && digits(value.substr(dot + 1));
}

// Places and ranges of places, comma-separated, each place a whole number from 1 with no leading
// zero, each range's start no later than its end: "1-3,7".
bool playlist_items_valid(std::string_view value) {
  if (value.empty() || value.size() > max_playlist_items_length) return false;
  // Reads one number from the front of rest and removes it, so the caller goes on with whatever
  // follows. A number too large for 64 bits is refused rather than wrapped.
  const auto place = [](std::string_view& rest) -> std::optional<std::uint64_t> {
    std::uint64_t n = 0;
    if (rest.empty() || rest.front() < '1' || rest.front() > '9') return std::nullopt;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc()) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return n;
  };
  // For "1-3,7" the first pass reads 1, the dash and 3, then removes the comma; the second reads
  // 7, finds the text empty and accepts. A trailing comma fails, because the next pass finds no
  // place to read. Each pass removes at least one digit, so the loop ends.
  while (true) {
    const auto first = place(value);
    if (!first) return false;
    if (value.starts_with('-')) {
      value.remove_prefix(1);
      const auto last = place(value);
      if (!last || *last < *first) return false;
    }
    if (value.empty()) return true;
    if (value.front() != ',') return false;
    value.remove_prefix(1);
  }
}

}  // namespace

std::expected<DownloadOptions, std::string> decode_download_options(const Json& value) {
  if (!value.is_object()) return std::unexpected("'options' must be a JSON object");
  DownloadOptions o;
  // The keys in the order the record lists them, so the first problem named is the first key.
  for (auto [key, field] : {std::pair{"id", &o.id},
                            {"url", &o.url},
                            {"output_dir", &o.output_dir},
                            {"mode", &o.mode},
                            {"quality", &o.quality},
                            {"format", &o.format}}) {
    auto text = required_text(value, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  for (auto [key, field] : {std::pair{"subtitles", &o.subtitles},
                            {"embed_thumbnail", &o.embed_thumbnail},
                            {"playlist", &o.playlist}}) {
    auto flag = required_bool(value, key);
    if (!flag) return std::unexpected(flag.error());
    *field = *flag;
  }
  for (auto [key, field] :
       {std::pair{"section_start", &o.section_start}, {"section_end", &o.section_end}}) {
    auto text = optional_text(value, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  auto browser = optional_text(value, "cookies_from_browser");
  if (!browser) return std::unexpected(browser.error());
  // The comparison is exact, so "Chrome" is refused. The names in the message are written out by
  // hand and must follow cookie_browsers when that list changes.
  if (*browser && std::ranges::find(cookie_browsers, **browser) == std::end(cookie_browsers))
    return std::unexpected(key_clause("cookies_from_browser",
                                      "must be one of chrome, chromium, edge, firefox, brave, "
                                      "opera, vivaldi, or null"));
  o.cookies_from_browser = std::move(*browser);

  // One row per optional text with a rule of its own: a new field of this kind needs a validator
  // and a refusal that completes the sentence key_clause begins.
  struct CheckedText {
    const char* key;
    bool (*valid)(std::string_view);
    const char* refusal;
    std::optional<std::string>* field;
  };
  for (const auto& [key, valid, refusal, field] : {
           CheckedText{"sub_langs", sub_langs_valid,
                       "must be a language selector such as \"en.*,-live_chat\", or null",
                       &o.sub_langs},
           CheckedText{"rate_limit", rate_limit_valid,
                       "must be a rate such as \"2M\" or \"500K\", or null", &o.rate_limit},
           CheckedText{"playlist_items", playlist_items_valid,
                       "must list item places and ranges such as \"1-3,7\", or null",
                       &o.playlist_items},
       }) {
    auto text = optional_text(value, key);
    if (!text) return std::unexpected(text.error());
    // The validator runs only on a present value, so null leaves the field unset without a
    // complaint.
    if (*text && !valid(**text)) return std::unexpected(key_clause(key, refusal));
    *field = std::move(*text);
  }
  for (auto [key, field] :
       {std::pair{"compatible", &o.compatible}, {"embed_metadata", &o.embed_metadata}}) {
    auto flag = optional_bool(value, key);
    if (!flag) return std::unexpected(flag.error());
    *field = *flag;
  }
  return o;
}

// The engine's machine-readable progress report, one line per update; the job's reader parses it.
inline constexpr const char* progress_template =
    "PROG|%(progress.downloaded_bytes)s|%(progress.total_bytes)s|"
    "%(progress.total_bytes_estimate)s|%(progress.speed)s|%(progress.eta)s";

// A version that cannot be read as three numbers counts as new enough.
bool fills_template_replacements(std::string_view engine_version) {
  // "YYYY.MM.DD", perhaps with more after it (a nightly build's own number).
  int part[3] = {0, 0, 0};
  std::string_view rest = engine_version;
  for (int k = 0; k < 3; ++k) {
    // from_chars reads "06" as 6, so the zeros in the version do not matter.
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), part[k]);
    if (ec != std::errc() || end == rest.data()) return true;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (k < 2) {
      if (rest.empty() || rest.front() != '.') return true;
      rest.remove_prefix(1);
    }
  }
  // Tuples compare year first, then month, then day: "2023.03.04" is too old because 3 is less
  // than 6, while "2023.06.21.1" passes, as anything after the day is ignored.
  return std::tuple(part[0], part[1], part[2]) >= std::tuple(2023, 6, 21);
}

std::vector<std::string> build_download_args(const DownloadOptions& options,
                                             const std::vector<std::string>& common_args,
                                             bool replacements_filled) {
  // The shared options come first and the address last; the steps between append each option
  // together with its value.
  std::vector<std::string> args(common_args);
  args.reserve(common_args.size() + 36);
  if (options.cookies_from_browser)
    args.insert(args.end(), {"--cookies-from-browser", *options.cookies_from_browser});

  // "--newline" puts each progress update on a line of its own, as LineRules needs, and the
  // template prints the five fields in the order parse_progress reads them. The closing "-o" still
  // lacks its value: the branch below must add the name template next, with nothing in between.
  args.insert(args.end(),
              {"--newline", "--no-mtime", "-N", "4", "--windows-filenames", "--progress-template",
               progress_template, "-P", options.output_dir, "-o"});
  // In the newer template the part after "&" is used only when the item has a playlist title, with
  // "{}" standing for it. A title of "Mix" gives "Mix/" in front of the file name; without a title
  // the default after "|" adds nothing, and the file lands directly in the save folder.
  if (options.playlist) {
    // An older engine would write "{}/" literally (as "{}⧸", a character of the name). There the
    // separator stands outside the field, and an item without a playlist title goes to "./".
    args.insert(args.end(),
                {replacements_filled ? "%(playlist_title&{}/|)s%(title)s [%(id)s].%(ext)s"
                                     : "%(playlist_title|.)s/%(title)s [%(id)s].%(ext)s",
                 "--yes-playlist"});
  } else {
    args.insert(args.end(), {"%(title)s [%(id)s].%(ext)s", "--no-playlist"});
  }
  if (options.playlist_items)
    args.insert(args.end(), {"--playlist-items", *options.playlist_items});

  // Any mode other than "audio" is handled as video. The audio branch uses neither quality nor
  // compatible; its "0" asks for the best audio quality.
  if (options.mode == "audio") {
    args.insert(args.end(), {"-x", "--audio-format", options.format, "--audio-quality", "0"});
  } else {
    // "?" lets a format whose height the site does not tell pass the cap; without it a direct
    // media link, whose formats carry no height, matches no tier at all.
    std::string selector =
        options.quality == "best"
            ? std::string("bv*+ba/b")
            : "bv*[height<=?" + options.quality + "]+ba/b[height<=?" + options.quality + "]";
    // A quality of "1080" gives "bv*[height<=?1080]+ba/b[height<=?1080]": the best video up to
    // that height joined with the best audio, or else the best single file within the same cap.
    args.insert(args.end(), {"-f", std::move(selector), "--merge-output-format", options.format});
    // "-S" changes the order in which formats are preferred and excludes none, so a video without
    // a compatible format can still be downloaded.
    if (options.compatible) args.insert(args.end(), {"-S", std::string(compatible_sort)});
  }

  // sub_langs has an effect only when subtitles are wanted; when it is unset, default_sub_langs
  // takes its place.
  if (options.subtitles)
    args.insert(args.end(),
                {"--write-subs", "--write-auto-subs", "--sub-langs",
                 options.sub_langs.value_or(std::string(default_sub_langs)), "--embed-subs"});
  if (options.embed_thumbnail) args.emplace_back("--embed-thumbnail");
  if (options.embed_metadata) args.insert(args.end(), {"--embed-metadata", "--embed-chapters"});
  if (options.rate_limit) args.insert(args.end(), {"-r", *options.rate_limit});

  // One end is enough, and the other is filled in: a start of "1:30" with no end gives
  // "*1:30-inf", and an end of "2:00" alone gives "*0-2:00". The "*" marks a time range, since the
  // engine would read the text as a chapter pattern without it.
  if (options.section_start || options.section_end) {
    const std::string start =
        options.section_start && !options.section_start->empty() ? *options.section_start : "0";
    const std::string end =
        options.section_end && !options.section_end->empty() ? *options.section_end : "inf";
    args.insert(args.end(),
                {"--download-sections", "*" + start + "-" + end, "--force-keyframes-at-cuts"});
  }

  // "--" ends the options, so an address that begins with a dash is not read as one. Nothing may
  // be added after this.
  args.insert(args.end(), {"--", options.url});
  return args;
}

}  // namespace tolvane::engine
