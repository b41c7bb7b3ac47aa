// The engine runner's pure rules, case by case: argument list, option decoding, VideoInfo,
// progress and phase lines, error lines, text decoding and the engine search order.
#include <gtest/gtest.h>

#include <cmath>

#include "app/json.h"
#include "engine/lines.h"
#include "engine/locate.h"
#include "engine/options.h"
#include "engine/text.h"
#include "engine/video_info.h"

namespace tolvane::engine {
namespace {

using Args = std::vector<std::string>;

// The list that common_engine_args gives when no media tool is passed. Later cases use it as the
// prefix of a whole argument list, so positions such as begin() + 5 and args[13] count on it
// having exactly five elements.
const Args common5{"--ignore-config", "--no-color", "--no-warnings", "--encoding", "utf-8"};
// Compared byte for byte as a single argument. Its five fields after "PROG" come in the order
// parse_progress reads them: downloaded, total, estimated total, speed, remaining time. A line
// such as "PROG|1048576|NA|4194304|524288.5|6" has this shape, so changing the order here means
// changing that parser too.
const std::string prog =
    "PROG|%(progress.downloaded_bytes)s|%(progress.total_bytes)s|"
    "%(progress.total_bytes_estimate)s|%(progress.speed)s|%(progress.eta)s";

// The baseline that each argument case starts from. Flags and optional fields not set here keep
// their defaults, which add no arguments, so whatever a case finds beyond the baseline comes from
// the field it changed.
DownloadOptions video_options() {
  DownloadOptions o;
  o.id = "job";
  o.url = "https://example.test/watch?v=1";
  o.output_dir = "/home/u/Downloads";
  o.mode = "video";
  o.quality = "1080";
  o.format = "mp4";
  return o;
}

// Builds the expected twelve elements that follow the common arguments and, when present, the
// cookie pair. It reads the folder and the playlist flag from the options, so it has to be called
// after a case has changed them. The folder is the ninth element and the name template the
// eleventh.
Args fixed(const DownloadOptions& o) {
  return {"--newline",
          "--no-mtime",
          "-N",
          "4",
          "--windows-filenames",
          "--progress-template",
          prog,
          "-P",
          o.output_dir,
          "-o",
          o.playlist ? "%(playlist_title&{}/|)s%(title)s [%(id)s].%(ext)s"
                     : "%(title)s [%(id)s].%(ext)s",
          o.playlist ? "--yes-playlist" : "--no-playlist"};
}

Args concat(std::initializer_list<Args> parts) {
  Args all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(ArgumentList, WorkedExampleWithMediaTool) {
  const auto o = video_options();
  // With a media tool path the common list grows from five elements to seven, the option and its
  // value being separate elements.
  const Args common7 = common_engine_args(std::optional<std::string>("/opt/ff"));
  EXPECT_EQ(common7, concat({common5, {"--ffmpeg-location", "/opt/ff"}}));
  EXPECT_EQ(build_download_args(o, common7),
            concat({common7,
                    fixed(o),
                    {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mp4",
                     "--", o.url}}));
  EXPECT_EQ(common_engine_args(std::optional<std::string>()), common5);
  // Pins the template's length, so that a character lost or added where the adjacent literals join
  // shows up even if the same slip were made on both sides of the comparison.
  EXPECT_EQ(prog.size(), 129u);
}

TEST(ArgumentList, Groups) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing. Each one edits
    // a fresh copy of the baseline.
    void (*change)(DownloadOptions&);
    Args middle;  // everything between the fixed group and the address
  };
  const Case cases[] = {
      {"audio",
       [](DownloadOptions& o) {
         // Audio mode replaces the whole video group: there is no "-f" selector and no
         // "--merge-output-format", and the format goes to "--audio-format" instead.
         o.mode = "audio";
         o.format = "mp3";
       },
       {"-x", "--audio-format", "mp3", "--audio-quality", "0"}},
      {"Audio is video",
       [](DownloadOptions& o) {
         // The mode is compared exactly. "Audio" with a capital is not "audio", so the video group
         // is built and "mkv" becomes the merge format.
         o.mode = "Audio";
         o.format = "mkv";
       },
       {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mkv"}},
      {"best",
       [](DownloadOptions& o) { o.quality = "best"; },
       {"-f", "bv*+ba/b", "--merge-output-format", "mp4"}},
      {"Best verbatim",
       [](DownloadOptions& o) { o.quality = "Best"; },
       {"-f", "bv*[height<=?Best]+ba/b[height<=?Best]", "--merge-output-format", "mp4"}},
      {"empty quality",
       [](DownloadOptions& o) { o.quality = ""; },
       {"-f", "bv*[height<=?]+ba/b[height<=?]", "--merge-output-format", "mp4"}},
      // Without languages, English: "all" with automatic subtitles is every machine translation.
      {"subtitles and thumbnail",
       [](DownloadOptions& o) {
         // One flag adds both the written and the automatic subtitles, the language selector and
         // the embedding. The thumbnail option comes after that group.
         o.subtitles = o.embed_thumbnail = true;
         // With an end but no start, the section begins at 0, giving "*0-90". Setting either end
         // is enough to add the section and the forced keyframes.
         o.section_end = "90";
       },
       {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mp4",
        "--write-subs", "--write-auto-subs", "--sub-langs", "en.*,-live_chat", "--embed-subs",
        "--embed-thumbnail", "--download-sections", "*0-90", "--force-keyframes-at-cuts"}},
      {"subtitle languages chosen",
       [](DownloadOptions& o) {
         o.subtitles = true;
         // A chosen selector takes the place of the default "en.*,-live_chat" as it stands.
         // Nothing is appended to it, so the caller has to exclude live chat itself.
         o.sub_langs = "ko.*,en.*,-live_chat";
       },
       {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mp4",
        "--write-subs", "--write-auto-subs", "--sub-langs", "ko.*,en.*,-live_chat",
        "--embed-subs"}},
      {"languages without subtitles",
       [](DownloadOptions& o) { o.sub_langs = "all"; },
       {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mp4"}},
      {"compatible video",
       [](DownloadOptions& o) { o.compatible = true; },
       {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mp4", "-S",
        "vcodec:h264,lang,quality,res,fps,hdr:12,acodec:aac"}},
      {"compatible is for video only",
       [](DownloadOptions& o) {
         o.mode = "audio";
         o.format = "mp3";
         // The sort order that "compatible" adds belongs to the video group, so in audio mode the
         // flag leaves the list the same as for plain audio.
         o.compatible = true;
       },
       {"-x", "--audio-format", "mp3", "--audio-quality", "0"}},
      {"metadata after the thumbnail, then the rate, then the section",
       [](DownloadOptions& o) {
         // Both flags are set together to fix their relative order. The metadata flag yields two
         // arguments, one for the metadata and one for the chapters.
         o.embed_thumbnail = o.embed_metadata = true;
         o.rate_limit = "1.5M";
         // With a start but no end, the section runs to "inf", giving "*5-inf". An empty start,
         // tried further down, counts as given and is written as 0.
         o.section_start = "5";
       },
       {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mp4",
        "--embed-thumbnail", "--embed-metadata", "--embed-chapters", "-r", "1.5M",
        "--download-sections", "*5-inf", "--force-keyframes-at-cuts"}},
      {"audio with metadata and a rate",
       [](DownloadOptions& o) {
         o.mode = "audio";
         o.format = "m4a";
         o.embed_metadata = true;
         o.rate_limit = "500K";
       },
       {"-x", "--audio-format", "m4a", "--audio-quality", "0", "--embed-metadata",
        "--embed-chapters", "-r", "500K"}},
      {"empty start",
       [](DownloadOptions& o) { o.section_start = ""; },
       {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mp4",
        "--download-sections", "*0-inf", "--force-keyframes-at-cuts"}},
      {"start only",
       [](DownloadOptions& o) { o.section_start = "75"; },
       {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mp4",
        "--download-sections", "*75-inf", "--force-keyframes-at-cuts"}},
      {"both",
       [](DownloadOptions& o) {
         // Clock times go into the section unchanged and are not converted to seconds: "1:30" and
         // "2:45" give "*1:30-2:45".
         o.section_start = "1:30";
         o.section_end = "2:45";
       },
       {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mp4",
        "--download-sections", "*1:30-2:45", "--force-keyframes-at-cuts"}},
  };
  for (const auto& c : cases) {
    auto o = video_options();
    c.change(o);
    // The whole list is compared, not just the middle, so an argument in the wrong group or after
    // "--" fails too. fixed(o) sees the options as changed by the case.
    EXPECT_EQ(build_download_args(o, common5), concat({common5, fixed(o), c.middle, {"--", o.url}}))
        << c.name;
  }
}

TEST(ArgumentList, PlaylistEmptyFolderAndHyphenAddress) {
  auto o = video_options();
  o.playlist = true;
  o.output_dir = "";
  // An address that looks like options. It has to stay one element, spaces included, and come
  // after "--", which ends option parsing, so that the engine takes it as an address.
  o.url = "-U --exec rm";
  const Args args = build_download_args(o, common5);
  // The twelve fixed elements fill positions 5 to 16. Position 13 is therefore the folder, kept as
  // an empty argument rather than dropped, and position 15 is the name template.
  EXPECT_EQ(Args(args.begin() + 5, args.begin() + 17), fixed(o));
  EXPECT_EQ(args[13], "");
  EXPECT_EQ(args[15], "%(playlist_title&{}/|)s%(title)s [%(id)s].%(ext)s");
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args.back(), "-U --exec rm");

  // An engine that writes a replacement's "{}" literally gets a template it reads the same way;
  // only that element differs.
  Args older = build_download_args(o, common5, false);
  // In this form the slash stands outside the field and "." is the default for an absent playlist
  // title, so such an item lands in "./" and not in a folder at the root.
  EXPECT_EQ(older[15], "%(playlist_title|.)s/%(title)s [%(id)s].%(ext)s");
  // Putting the current template back at position 15 lets the next comparison prove that the two
  // lists agree in every other element.
  older[15] = args[15];
  EXPECT_EQ(older, args);
  o.playlist = false;
  // Without a playlist the template has no replacement part, so the engine's ability to fill one
  // makes no difference to the list.
  EXPECT_EQ(build_download_args(o, common5, false), build_download_args(o, common5));
}

// The item selection follows the playlist flag, in either mode and either playlist setting;
// everything else stays as without it, element for element.
TEST(ArgumentList, PlaylistItemsFollowThePlaylistFlag) {
  for (const bool playlist : {true, false}) {
    for (const char* mode : {"video", "audio"}) {
      auto o = video_options();
      o.playlist = playlist;
      o.mode = mode;
      // Must be built before playlist_items is set, since both lists come from the same options
      // object.
      const Args without = build_download_args(o, common5);
      o.playlist_items = "1-3,7";
      const Args with = build_download_args(o, common5);
      // Where the selection is expected: 5 common elements plus 12 fixed ones gives 17. The cast
      // to a signed type suits the iterator arithmetic below.
      const auto at = static_cast<long>(common5.size() + fixed(o).size());
      EXPECT_EQ(Args(with.begin(), with.begin() + at), Args(without.begin(), without.begin() + at));
      // Position 16, the last fixed element, is the playlist flag, so the selection comes directly
      // after it.
      EXPECT_EQ(with[at - 1], playlist ? "--yes-playlist" : "--no-playlist");
      EXPECT_EQ(Args(with.begin() + at, with.begin() + at + 2),
                (Args{"--playlist-items", "1-3,7"}));
      // Skipping the two inserted elements has to give the same tail as the list without them,
      // which shows that the selection was spliced in and displaced nothing.
      EXPECT_EQ(Args(with.begin() + at + 2, with.end()), Args(without.begin() + at, without.end()))
          << mode << playlist;
    }
  }
}

// A browser's cookies go right after the common arguments; everything after them is the list
// without cookies, element for element.
TEST(ArgumentList, CookiesFromBrowserFollowTheCommonArguments) {
  auto o = video_options();
  const Args without = build_download_args(o, common5);
  for (std::string_view browser : cookie_browsers) {
    // The options object is reused, so each round overwrites the previous browser. The reference
    // list was built before the first one was set.
    o.cookies_from_browser = std::string(browser);
    const Args with = build_download_args(o, common5);
    EXPECT_EQ(Args(with.begin(), with.begin() + 5), common5);
    EXPECT_EQ(Args(with.begin() + 5, with.begin() + 7),
              (Args{"--cookies-from-browser", std::string(browser)}));
    // The cookie pair takes positions 5 and 6. From position 7 on, the list must match the
    // reference from position 5 on.
    EXPECT_EQ(Args(with.begin() + 7, with.end()), Args(without.begin() + 5, without.end()));
  }
}

// The first three version parts decide: 2023.06.20 is still too old and 2023.06.21 is the first
// that fills replacements. A fourth part does not change the answer, as 2023.03.04.1 and
// 2023.06.22.195923 show. The result picks the template form that build_download_args writes for a
// playlist.
TEST(ArgumentList, EnginesThatFillTemplateReplacements) {
  const std::pair<const char*, bool> cases[] = {
      {"2023.03.04", false},
      {"2023.06.20", false},
      {"2022.12.31", false},
      {"2023.06.21", true},
      {"2023.07.06", true},
      {"2026.12.01", true},
      {"2023.06.22.195923", true},
      {"2023.03.04.1", false},
      // Anything else is taken for a current engine.
      {"", true},
      {"unknown", true},
      {"2023", true},
      {"2023.x.04", true},
  };
  for (const auto& [version, fills] : cases)
    EXPECT_EQ(fills_template_replacements(version), fills) << version;
}

TEST(OptionsDecoding, AcceptsAndRejects) {
  // A document that must decode, and the base for the changes below. It also shows what is
  // tolerated: an unknown key is ignored, an empty output folder is accepted, and a null
  // section_start means the same as the absent section_end.
  Json good = Json::parse(R"({"id":"a","url":"u","output_dir":"","mode":"video","quality":"720",
    "format":"mp4","subtitles":false,"embed_thumbnail":true,"playlist":false,"section_start":null,
    "newer_key":[1,2]})");
  auto o = decode_download_options(good);
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->embed_thumbnail);
  EXPECT_FALSE(o->section_start);
  EXPECT_FALSE(o->section_end);
  EXPECT_FALSE(o->cookies_from_browser);
  for (const char* browser : {R"(null)", R"("firefox")"}) {
    // Each round works on its own copy, so one change cannot leak into the next and hide or cause
    // an error there.
    Json value = good;
    value["cookies_from_browser"] = Json::parse(browser);
    auto decoded = decode_download_options(value);
    ASSERT_TRUE(decoded) << decoded.error();
    // value_or makes the null case comparable: an empty optional reads as "none", which is not a
    // browser name the decoder accepts.
    EXPECT_EQ(decoded->cookies_from_browser.value_or("none"),
              value["cookies_from_browser"].is_null() ? "none" : "firefox");
  }

  struct Case {
    const char* patch;
    const char* error;
  };
  // The exact messages are part of what is checked. Values are not converted, so the string "true"
  // is no boolean and the number 1080 no quality. The type is checked before the choice of
  // browser: true is told it must be a string or null, while "Chrome" gets the list of names,
  // which are matched with their letter case.
  const Case bad[] = {
      {R"({"remove":"playlist"})", "missing required key 'playlist' in 'options'"},
      {R"({"set":{"subtitles":"true"}})", "the key 'subtitles' in 'options' must be a boolean"},
      {R"({"set":{"quality":1080}})", "the key 'quality' in 'options' must be a string"},
      {R"({"set":{"section_end":90}})",
       "the key 'section_end' in 'options' must be a string or null"},
      {R"({"set":{"id":null}})", "the key 'id' in 'options' must be a string"},
      {R"({"set":{"cookies_from_browser":"safari"}})",
       "the key 'cookies_from_browser' in 'options' must be one of chrome, chromium, edge, "
       "firefox, brave, opera, vivaldi, or null"},
      {R"({"set":{"cookies_from_browser":"Chrome"}})",
       "the key 'cookies_from_browser' in 'options' must be one of chrome, chromium, edge, "
       "firefox, brave, opera, vivaldi, or null"},
      {R"({"set":{"cookies_from_browser":true}})",
       "the key 'cookies_from_browser' in 'options' must be a string or null"},
  };
  const std::string languages =
      "the key 'sub_langs' in 'options' must be a language selector such as "
      "\"en.*,-live_chat\", or null";
  const std::string rate =
      "the key 'rate_limit' in 'options' must be a rate such as \"2M\" or \"500K\", or null";
  // Each patch sets one optional key. A wrong type gets the type message, while a string of the
  // wrong form gets the message with an example. A rate needs digits first, digits after any
  // point, and an upper-case unit if it has one, so "2m", "1.M" and "M" are refused while "80000"
  // and "2.5G" pass further down.
  const std::pair<const char*, std::string> bad_new[] = {
      {R"({"sub_langs":""})", languages},
      {R"({"sub_langs":"en; rm -rf ~"})", languages},
      {R"({"sub_langs":"en/../x"})", languages},
      {R"({"sub_langs":7})", "the key 'sub_langs' in 'options' must be a string or null"},
      {R"({"compatible":"yes"})", "the key 'compatible' in 'options' must be a boolean or null"},
      {R"({"embed_metadata":1})",
       "the key 'embed_metadata' in 'options' must be a boolean or null"},
      {R"({"rate_limit":"fast"})", rate},
      {R"({"rate_limit":"2m"})", rate},
      {R"({"rate_limit":"-2M"})", rate},
      {R"({"rate_limit":"1.M"})", rate},
      {R"({"rate_limit":"M"})", rate},
      {R"({"rate_limit":"2M --exec x"})", rate},
      {R"({"rate_limit":2})", "the key 'rate_limit' in 'options' must be a string or null"},
      {R"({"playlist_items":3})", "the key 'playlist_items' in 'options' must be a string or null"},
  };
  const std::string items =
      "the key 'playlist_items' in 'options' must list item places and ranges such as "
      "\"1-3,7\", or null";
  // What the engine would read as more than places: its slices, negative places, options.
  for (const char* value : {"", "0", "01", "1,", ",1", "1,,2", "3-1", "1-", "-1", "1:3", "::2",
                            "1-3,7 --exec x", " 1", "1 ", "2-99999999999999999999", "a", "1\n2"}) {
    Json value_json = good;
    value_json["playlist_items"] = value;
    auto result = decode_download_options(value_json);
    ASSERT_FALSE(result) << value;
    // All the refused forms share one message. Some look harmless but are still refused: a leading
    // zero ("01"), a range running backwards ("3-1"), a space at either end, and a number far too
    // long to hold.
    EXPECT_EQ(result.error(), items) << value;
  }
  for (const char* value : {"1", "1-3,7", "2,4-4,10-12", "12345678"}) {
    Json value_json = good;
    value_json["playlist_items"] = value;
    auto result = decode_download_options(value_json);
    ASSERT_TRUE(result) << value << ": " << result.error();
    // The accepted string is kept as given. A range may start and end at the same place, as in
    // "4-4", although it may not run backwards.
    EXPECT_EQ(result->playlist_items, value);
  }
  {
    Json value_json = good;
    // Grows the list to the longest length the limit allows. Every step adds two characters, so
    // the loop ends at the limit or one below it: for a limit of 10 it would stop at 9. In both
    // cases one more ",1" goes over, which makes the refusal below a matter of length alone.
    std::string longest = "1";
    while (longest.size() + 2 <= max_playlist_items_length) longest += ",1";
    value_json["playlist_items"] = longest;
    EXPECT_TRUE(decode_download_options(value_json)) << longest.size();
    value_json["playlist_items"] = longest + ",1";
    EXPECT_FALSE(decode_download_options(value_json));
    value_json["playlist_items"] = nullptr;
    // Null is accepted and leaves the field without a value, just like a missing key.
    EXPECT_FALSE(decode_download_options(value_json)->playlist_items);
  }
  for (const auto& [patch, error] : bad_new) {
    Json value = good;
    // update() replaces keys that exist and adds those that do not, so a patch works whether or
    // not the base document already has the key.
    value.update(Json::parse(patch));
    auto result = decode_download_options(value);
    ASSERT_FALSE(result) << patch;
    EXPECT_EQ(result.error(), error) << patch;
  }
  for (const char* patch : {R"({"sub_langs":"all","rate_limit":"80000"})",
                            R"({"sub_langs":null,"rate_limit":null,"compatible":null})",
                            R"({"sub_langs":"ko.*,en.*,-live_chat","rate_limit":"2.5G",
                                "compatible":true,"embed_metadata":false})"}) {
    Json value = good;
    value.update(Json::parse(patch));
    auto result = decode_download_options(value);
    // These cover a rate without a unit, null for each kind of optional key, and several new keys
    // given together.
    EXPECT_TRUE(result) << patch << ": " << result.error();
  }
  for (const auto& c : bad) {
    Json value = good;
    Json patch = Json::parse(c.patch);
    // Removal needs its own form of patch because setting a key to null is a different case: null
    // for a required key gives a type error, not "missing required key".
    if (patch.contains("remove")) value.erase(patch["remove"].get<std::string>());
    if (patch.contains("set")) value.update(patch["set"]);
    auto result = decode_download_options(value);
    ASSERT_FALSE(result) << c.patch;
    EXPECT_EQ(result.error(), c.error);
  }
  // The type of the document is checked before its keys, so an array gets this message and not one
  // about a missing key.
  EXPECT_EQ(decode_download_options(Json::array()).error(), "'options' must be a JSON object");
  // A key given twice never reaches the decoder: the strict reader refuses the document.
  auto dup = parse_json_strict(R"({"options":{"id":"a","id":"b"}})");
  ASSERT_FALSE(dup);
  // The message has to name the repeated key, here 'id', so that the user can find it. The rest of
  // the wording is left open.
  EXPECT_NE(dup.error().find("'id'"), std::string::npos);
}

// Every JSON read from a file, the engine or the page stops at 512 levels: deeper documents are
// refused with that reason, not built (their copies and writes would run off the stack).
TEST(JsonNesting, DeeperThanTheLimitIsRefusedEverywhere) {
  // Alternates objects and arrays, starting with an object: nested(2) is {"k":[1]}. The closing
  // loop runs backwards over the same level numbers, so each bracket meets its own kind.
  auto nested = [](int levels, const std::string& inner = "1") {
    std::string text;
    for (int i = 0; i < levels; ++i) text += (i % 2 ? "[" : "{\"k\":");
    text += inner;
    for (int i = levels - 1; i >= 0; --i) text += (i % 2 ? "]" : "}");
    return text;
  };
  struct Case {
    std::string text;
    bool refused;
  };
  // The limit is tested on both sides, 512 accepted and 513 refused, and then far beyond it. The
  // text case has 500 real levels, so counting even a few of its 116 quoted brackets would refuse
  // it. Its escaped quote catches a scan that takes the text to end there and counts the braces
  // after it.
  const Case cases[] = {
      {nested(512), false},
      {nested(513), true},
      {nested(100'000), true},
      // brackets inside texts (escaped quotes included) are no nesting
      {nested(500, "\"" + std::string(100, '[') + "\\\"{{{{{{{{{{{{{{{{\""), false},
      // unbalanced closes never lower the bound for what follows
      {"]]]]" + nested(600), true},
  };
  for (const Case& c : cases) {
    // The same text goes to the strict reader and to the video reader, since both have to keep the
    // limit.
    auto parsed = parse_json_strict(c.text);
    auto info = video_info_from_document(c.text);
    if (c.refused) {
      ASSERT_FALSE(parsed) << c.text.substr(0, 40);
      // The document that starts with closing brackets is not valid JSON from its first character,
      // so it may be refused for either reason. Only the refusal itself is checked there.
      if (!c.text.starts_with(']')) {
        EXPECT_EQ(parsed.error(), "the JSON nests deeper than 512 levels");
      }
      ASSERT_FALSE(info);
    } else {
      EXPECT_TRUE(parsed) << parsed.error();
      EXPECT_TRUE(info) << info.error();
    }
  }
}

// Results are compared as written text, so the order of keys and the form of numbers count as
// well: a duration of 212 has to come out as 212.0.
TEST(VideoInfo, FieldsAndFallbacks) {
  struct Case {
    const char* document;
    const char* expected;
  };
  // A missing or null title gets the placeholder, but an empty title stays empty. The channel
  // stands in for an uploader that is absent or null, not for an empty one. Values of the wrong
  // type count as absent, and a root that is no object gives only defaults. A height counts only
  // if its format has a video codec other than "none" and it is an integer in range: 1080 given
  // twice is listed once, 720.0 and "720" are skipped, and 0 and -5 are kept.
  const Case cases[] = {
      {R"J({"title":"T","id":"x1","uploader":"U","channel":"C","duration":212,"thumbnail":"th",
          "webpage_url":"w","extractor_key":"Generic","formats":[
          {"vcodec":"avc1","height":1080},{"vcodec":"avc1","height":720},{"vcodec":"vp9","height":1080},
          {"vcodec":"avc1","height":360},{"vcodec":"none","acodec":"mp4a"}]})J",
       R"J({"title":"T","id":"x1","uploader":"U","duration":212.0,"thumbnail":"th","webpage_url":"w","extractor":"Generic","heights":[1080,720,360]})J"},
      {R"J({"title":null,"channel":"C","duration":null,"formats":[{"height":2160}]})J",
       R"J({"title":"(제목 없음)","id":"","uploader":"C","duration":0.0,"thumbnail":"","webpage_url":"","extractor":"","heights":[]})J"},
      {R"J({"title":"","uploader":"","channel":"C","duration":95.5,"formats":[
          {"vcodec":"h264","height":720.0},{"vcodec":"h264","height":480},{"vcodec":null,"height":1},
          {"vcodec":"h264","height":null},{"vcodec":"h264","height":18446744073709551615},
          {"vcodec":"h264","height":0},{"vcodec":"h264","height":-5},{"vcodec":"h264","height":"720"}]})J",
       R"J({"title":"","id":"","uploader":"","duration":95.5,"thumbnail":"","webpage_url":"","extractor":"","heights":[480,0,-5]})J"},
      {R"J([{"title":"T"}])J",
       R"J({"title":"(제목 없음)","id":"","uploader":"","duration":0.0,"thumbnail":"","webpage_url":"","extractor":"","heights":[]})J"},
      {R"J( {"formats":{"vcodec":"h264","height":1}, "id":7, "duration":"3"} )J",
       R"J({"title":"(제목 없음)","id":"","uploader":"","duration":0.0,"thumbnail":"","webpage_url":"","extractor":"","heights":[]})J"},
      // The engine cuts a text inside an emoji: each half without its other half reads as U+FFFD,
      // whether it is in a field we read or in one we never look at.
      {R"J({"title":"cut \ud83d","description":"\ude00 x \ud83d\ud83d\ude00","id":"s\\ud83d"})J",
       R"J({"title":"cut �","id":"s\\ud83d","uploader":"","duration":0.0,"thumbnail":"","webpage_url":"","extractor":"","heights":[]})J"},
  };
  for (const auto& c : cases) {
    auto info = video_info_from_document(c.document);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(dump_json(*info), c.expected) << c.document;
    // The full reader must give the same text for the same document, so these expectations hold
    // for both ways of reading.
    EXPECT_EQ(dump_json(*video_info_from_tree(c.document)), c.expected) << c.document;
  }
}

TEST(VideoInfo, FastScanAgreesWithTheFullReader) {
  // Escapes, astral characters, duplicate keys (the last one counts), deep nesting, numbers of
  // every form, and documents that are not JSON at all.
  const char* docs[] = {
      R"J({"title":"a\"b\u00e9\ud83d\ude00\/\n","uploader":5,"channel":"c","duration":-1.5e2})J",
      R"J({"title":"x","title":"y","formats":[{"vcodec":"a","height":1}],"formats":[{"vcodec":"a","height":2}]})J",
      R"J({"formats":[[],{},null,{"height":5,"vcodec":"v","height":6},{"vcodec":"none","height":9}]})J",
      R"J({"duration":1e400,"id":"i"})J",
      R"J({"duration":12345678901234567890,"formats":[{"vcodec":"v","height":9223372036854775808}]})J",
      R"J({"a":[[[[[[{"b":[true,false,null,0,-0,0.5e-3]}]]]]]],"title":"t"})J",
      R"J({"title":"\ud800"})J",
      R"J({"title":"\x"})J",
      "{\"title\":\"tab\there\"}",
      "{\"title\":\"\xff\"}",
      "{\"title\":\"\xed\xa0\x80\"}",
      R"J({"a":01})J",
      R"J({"a":1.})J",
      R"J({"a":-})J",
      R"J({"a":tru})J",
      R"J({"a":1,})J",
      R"J([1,2)J",
      R"J({"a" 1})J",
      "\"text\"",
      "[] []",
      "  {\"id\" : \"s p a c e\" }  \n",
      // Halves of surrogate pairs, in keys and values, and a number no double can hold where no
      // field is read.
      R"J({"title":"\udc00b\ud83d\ud83d\ude00\ud83d","\ud800":1,"id":"\\ud800"})J",
      R"J({"title":"t","size":1e400})J",
      R"J({"title":"t","size":-2E+999,"small":1e-400})J",
  };
  for (const char* doc : docs) {
    auto fast = video_info_from_document(doc);
    auto tree = video_info_from_tree(doc);
    // Both readers must accept or both refuse. Nothing here says which, so a new document shows
    // only that they agree; expected values belong in the case list above.
    ASSERT_EQ(fast.has_value(), tree.has_value()) << doc;
    // Error texts have to match too, so a caller cannot tell which reader refused a document.
    EXPECT_EQ(fast ? dump_json(*fast) : fast.error(), tree ? dump_json(*tree) : tree.error())
        << doc;
  }
}

TEST(PlaylistInfo, EntriesByPlace) {
  struct Case {
    const char* document;
    const char* expected;
  };
  // The index is the place in the playlist, not in the output: the null entry is left out but
  // still uses number 2, so the entries are 1, 3 and 4. An entry without a title gets an empty
  // one, while the list itself gets the placeholder. A root of type "url" is not taken for a
  // single video and gives no entries.
  const Case cases[] = {
      // Flat entries point at their own pages; a fully read one at its page, not its media.
      {R"J({"_type":"playlist","title":"P","id":"p","entries":[
          {"_type":"url","id":"a","title":"A","duration":61.5,"url":"https://v.test/a"},
          null,
          {"id":"c","title":"C","url":"http://m.test/c.mp4","webpage_url":"http://p.test/list"},
          {"_type":"url","id":"d","title":null,"duration":"3"}]})J",
       R"J({"title":"P","id":"p","entries":[{"index":1,"id":"a","title":"A","duration":61.5,"url":"https://v.test/a"},{"index":3,"id":"c","title":"C","duration":0.0,"url":"http://p.test/list"},{"index":4,"id":"d","title":"","duration":0.0,"url":""}]})J"},
      {R"J({"_type":"playlist","entries":[]})J",
       R"J({"title":"(제목 없음)","id":"","entries":[]})J"},
      {R"J({"_type":"playlist","title":"P","entries":{"id":"x"}})J",
       R"J({"title":"P","id":"","entries":[]})J"},
      // A single video is a list of one.
      {R"J({"id":"v","title":"V","duration":5,"webpage_url":"https://v.test/v"})J",
       R"J({"title":"V","id":"v","entries":[{"index":1,"id":"v","title":"V","duration":5.0,"url":"https://v.test/v"}]})J"},
      {R"J([1,2])J", R"J({"title":"(제목 없음)","id":"","entries":[]})J"},
      {R"J({"_type":"url","url":"https://elsewhere.test"})J",
       R"J({"title":"(제목 없음)","id":"","entries":[]})J"},
      {R"J({"_type":"playlist","title":"cut \ud83d","entries":[{"title":"\ude00"}]})J",
       R"J({"title":"cut �","id":"","entries":[{"index":1,"id":"","title":"�","duration":0.0,"url":""}]})J"},
  };
  for (const auto& c : cases) {
    auto info = playlist_info_from_document(c.document);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(dump_json(*info), c.expected) << c.document;
  }
  for (const char* doc : {"", "{\"entries\": [", "{} {}"}) {
    auto info = playlist_info_from_document(doc);
    ASSERT_FALSE(info) << doc;
    // An empty text, a cut-off one and one with a second value after the first must all fail with
    // a position, not come back as an empty playlist.
    EXPECT_NE(info.error().find("column"), std::string::npos) << info.error();
  }
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  EXPECT_EQ(playlist_info_from_document(deep).error(), "the JSON nests deeper than 512 levels");
  // The video query says when what it read is a playlist, and only then.
  for (auto read : {video_info_from_document, video_info_from_tree}) {
    // The key is added only for a playlist and is absent otherwise, not false, so a caller can
    // test for its presence. Both readers are held to this.
    EXPECT_EQ((*read(R"({"_type":"playlist","title":"P"})"))["playlist"], true);
    EXPECT_FALSE(read(R"({"_type":"video","title":"V"})")->contains("playlist"));
  }
}

TEST(VideoInfo, ReaderErrorsNameThePlace) {
  for (const char* doc : {"", "{} {}", "{\"title\": \"x\"", "\n\n  nope"}) {
    auto info = video_info_from_document(doc);
    ASSERT_FALSE(info) << doc;
    EXPECT_NE(info.error().find("line"), std::string::npos) << info.error();
    EXPECT_NE(info.error().find("column"), std::string::npos) << info.error();
    // The JSON library starts its messages with a bracketed exception tag. It has to be gone from
    // the text, while the line and column stay.
    EXPECT_EQ(info.error().find("[json.exception"), std::string::npos) << info.error();
  }
}

TEST(ProgressLines, Figures) {
  // The value for a figure that is missing or unreadable. It cannot be told from a real -1.
  const double n = -1;
  struct Case {
    const char* line;
    std::optional<Progress> expected;  // percent, downloaded, total, speed, eta
  };
  // Percent is downloaded over total: 1048576 of 4194304 is 25. A total of NA or -1 gives way to
  // the estimate. A total of 0 gives no percent, and 2000 of 1000 is held at 100. Fewer than five
  // fields is no progress line, while extra fields are ignored. Numbers may have a sign, an
  // exponent or a leading point, but no spaces, hex or underscores. One too large becomes
  // infinity, and one too small becomes 0.
  const Case cases[] = {
      {"PROG|1048576|NA|4194304|524288.5|6", Progress{25, 1048576, 4194304, 524288.5, 6}},
      {"PROG|NA|NA|NA|NA|NA", Progress{n, n, n, n, n}},
      {"PROG|500|0|NA|NA|NA", Progress{n, 500, 0, n, n}},
      {"PROG|2000|1000|NA|NA|NA", Progress{100, 2000, 1000, n, n}},
      {"PROG|1|2|3|4", std::nullopt},
      {"PROG|", std::nullopt},
      {"PROG|1|4|||7|extra", Progress{25, 1, 4, n, 7}},
      {"PROG| 5|10|NA|NA|NA", Progress{n, n, 10, n, n}},
      {"PROG|5 |10|NA|NA|NA", Progress{n, n, 10, n, n}},
      {"PROG|+5|1e1|NA|-2.5|.5", Progress{50, 5, 10, -2.5, 0.5}},
      {"PROG|5|-1|20|0x10|1_0", Progress{25, 5, 20, n, n}},
      {"PROG|na|abc|--1|++1|1e", Progress{n, n, n, n, n}},
      {"PROG|3|1e999|NA|1e-999|NA", Progress{0, 3, INFINITY, 0, n}},
      {"PROG|\xff\x01|7|NA|NA|NA", Progress{n, n, 7, n, n}},
  };
  for (const auto& c : cases) {
    auto got = parse_progress(c.line);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
    // Both sides are empty here, as the assertion above has shown, so there are no figures to
    // compare.
    if (!got) continue;
    EXPECT_EQ(got->percent, c.expected->percent) << c.line;
    EXPECT_EQ(got->downloaded, c.expected->downloaded) << c.line;
    EXPECT_EQ(got->total, c.expected->total) << c.line;
    EXPECT_EQ(got->speed, c.expected->speed) << c.line;
    EXPECT_EQ(got->eta, c.expected->eta) << c.line;
  }
  // Words for infinity and not-a-number, in any letter case; nothing else of their kind.
  EXPECT_TRUE(std::isinf(progress_field("Infinity")));
  // isinf is true for either sign, so this shows that a signed word is read, not which sign it
  // gets.
  EXPECT_TRUE(std::isinf(progress_field("-inf")));
  // A not-a-number never equals anything, itself included, so it has to be tested with isnan and
  // not by comparison.
  EXPECT_TRUE(std::isnan(progress_field("NaN")));
  EXPECT_EQ(progress_field("nan(1)"), -1);
  EXPECT_EQ(progress_field("infinit"), -1);
}

TEST(ProgressLines, NonFiniteFiguresAreWrittenAsNull) {
  Json j = Json::object();
  j["speed"] = progress_field("inf");
  j["eta"] = progress_field("nan");
  // JSON has no way to write infinity or not-a-number. Writing null keeps the event readable for
  // whoever parses it.
  EXPECT_EQ(dump_json(j), R"({"speed":null,"eta":null})");
}

// Feeds lines to the rules and lists what they ask to send, as "status:word" and "progress".
std::vector<std::string> run_lines(LineRules& rules,
                                   std::initializer_list<std::string_view> lines) {
  std::vector<std::string> sent;
  for (auto line : lines) {
    auto events = rules.handle(line);
    // Progress is listed before the statuses of the same line, so the expected lists follow this
    // order. It says nothing about the order in which the rules found them.
    if (events.progress) sent.push_back("progress");
    // One line can carry more than one status, and only the first status_count places of the array
    // are filled.
    for (int i = 0; i < events.status_count; ++i)
      sent.push_back("status:" + std::string(phase_word(events.status[i])));
  }
  return sent;
}

TEST(PhaseLines, CurrentFileAndWords) {
  using V = std::vector<std::string>;
  {
    // The rules remember the current file from line to line, so each block starts with a fresh
    // object.
    LineRules rules;
    // The destination line sends nothing; it only sets the current file, with trailing spaces
    // removed. The merge line sends its status and also moves the current file to the name in
    // quotes. The deletion line changes neither.
    EXPECT_EQ(
        run_lines(rules, {"[download] Destination: /d/Clip [x].f137.mp4  ", "PROG|1|2|NA|NA|NA",
                          "[Merger] Merging formats into \"/d/Clip [x].mp4\"",
                          "Deleting original file /d/Clip [x].f137.mp4"}),
        (V{"progress", "status:merging"}));
    EXPECT_EQ(rules.current_file(), "/d/Clip [x].mp4");
  }
  {
    LineRules rules;
    EXPECT_EQ(run_lines(rules, {"[download] /d/a.mp4 has already been downloaded"}),
              (V{"status:already"}));
    EXPECT_EQ(rules.current_file(), "/d/a.mp4");
    // "already" from the notice, then the phase word of the same line, in that order.
    EXPECT_EQ(run_lines(rules, {"[Metadata] x has already been downloaded"}),
              (V{"status:already", "status:processing"}));
  }
  {
    LineRules rules;
    // Nine lines give only four statuses. The tag has to be complete, in the right letter case and
    // at the very start of the line, so "[Merger", "[merger]" and the indented " [Merger]" send
    // nothing.
    EXPECT_EQ(
        run_lines(rules, {"[download] Destination: /d/song.webm",
                          "[ExtractAudio] Destination: /d/song.mp3", "[Metadata]", "[Merger",
                          "[EmbedThumbnail] ffmpeg: Adding thumbnail",
                          "[EmbedSubtitle] Embedding subtitles", "[ThumbnailsConvertor] x",
                          "[merger] lower case", " [Merger] indented"}),
        (V{"status:extracting", "status:processing", "status:processing", "status:processing"}));
    // The extracted file replaces the downloaded one, which the engine deletes.
    EXPECT_EQ(rules.current_file(), "/d/song.mp3");
    // When the audio file already exists the engine prints no destination, so its name is taken
    // from this notice. The space inside the name has to survive.
    run_lines(rules, {"[ExtractAudio] Post-process file /d/old song.mp3 exists, skipping"});
    EXPECT_EQ(rules.current_file(), "/d/old song.mp3");
  }
  {
    LineRules rules;
    // The path ends at a second marker; every trailing quote goes; an empty path is taken.
    run_lines(rules, {"x Merging formats into \"a.mkv\"\"Merging formats into \"b.mkv\""});
    EXPECT_EQ(rules.current_file(), "a.mkv");
    // The first quote opens the name and the two after it are trailing quotes, so nothing is left.
    // The empty name still replaces "a.mkv".
    run_lines(rules, {"Merging formats into \"\"\""});
    EXPECT_EQ(rules.current_file(), "");
    run_lines(rules, {"[download] Destination: "});
    EXPECT_EQ(rules.current_file(), "");
    // The marker includes the space after the colon. Without it the line is not a destination, and
    // the current file stays as it was.
    run_lines(rules, {"[download] Destination:x"});
    EXPECT_EQ(rules.current_file(), "");
  }
}

TEST(PlaylistLines, ItemNumbersGoWithEveryProgressEvent) {
  // An item line counts only if both numbers are whole, the item lies from 1 to the count, and the
  // count fits its type, which 99999999999 does not. Both wordings, "item" and "video", are read,
  // and a trailing space is allowed. Other download notices and indented lines have to be left
  // alone.
  const std::pair<const char*, std::optional<PlaylistItem>> lines[] = {
      {"[download] Downloading item 3 of 25", PlaylistItem{3, 25}},
      {"[download] Downloading video 1 of 2", PlaylistItem{1, 2}},
      {"[download] Downloading item 2 of 2 ", PlaylistItem{2, 2}},
      {"[download] Downloading item 3 of 2", std::nullopt},
      {"[download] Downloading item 0 of 2", std::nullopt},
      {"[download] Downloading item 1 of NA", std::nullopt},
      {"[download] Downloading item -1 of 2", std::nullopt},
      {"[download] Downloading item 1 of 99999999999", std::nullopt},
      {"[download] Downloading item 1of 2", std::nullopt},
      {"[download] Downloading playlist: Fixture Playlist", std::nullopt},
      {"[download] Downloading webpage", std::nullopt},
      {"[generic] Playlist P: Downloading 1 items of 2", std::nullopt},
      {" [download] Downloading item 1 of 2", std::nullopt},
  };
  for (const auto& [line, expected] : lines) {
    auto got = parse_playlist_item(line);
    ASSERT_EQ(got.has_value(), expected.has_value()) << line;
    if (got) {
      EXPECT_EQ(got->item, expected->item) << line;
      EXPECT_EQ(got->count, expected->count) << line;
    }
  }
  // The item line itself is a progress event at nothing, so the bar starts again; the item stays
  // until the next one.
  LineRules rules;
  // Before the first item line there is no item, which is how a single video stays distinct from
  // item 1 of a list.
  EXPECT_FALSE(rules.item());
  EXPECT_EQ(run_lines(rules, {"[download] Downloading item 1 of 2", "PROG|5|10|NA|NA|NA",
                              "[download] Downloading item 2 of 2"}),
            (std::vector<std::string>{"progress", "progress", "progress"}));
  ASSERT_TRUE(rules.item());
  EXPECT_EQ(rules.item()->item, 2);
  // Repeating the same item still gives a start event. Percent is 0 so that the bar goes back,
  // while the total is -1 because nothing is known about the new file's size yet.
  auto start = rules.handle("[download] Downloading item 2 of 2");
  ASSERT_TRUE(start.progress);
  EXPECT_EQ(start.progress->percent, 0);
  EXPECT_EQ(start.progress->total, -1);
}

TEST(ErrorLines, LastLineMentioningError) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // The last line containing "error" in any letter case wins, even when other lines follow it. The
  // line is returned trimmed, including the carriage return and the wide space U+3000. Only a line
  // feed ends a line, so a carriage return in the middle stays in the text.
  const Case cases[] = {
      {"WARNING: slow\nERROR: [generic] Unable to download webpage: HTTP Error 404  \r\nbye\n",
       "ERROR: [generic] Unable to download webpage: HTTP Error 404"},
      {"first error\n   ERROR: indented\r\nWARNING: last\n", "ERROR: indented"},
      {"an Error\nanother eRRoR here", "another eRRoR here"},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"nothing\nto see\n", std::nullopt},
      {"err or\nERR\n", std::nullopt},
      {"\t오류 error 発生\u3000\n", "오류 error 発生"},
      {"ERROR: cr\rinside\n", "ERROR: cr\rinside"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_error_line(c.text), c.expected) << c.text;
}

TEST(EngineSearch, OrderAndFirstFound) {
  namespace fs = std::filesystem;
  const std::vector<fs::path> extra{"/usr/local/bin", "/usr/bin"};
  // The order decides which copy of the engine runs. Each of the two optional folders is tried
  // with its "binaries" subfolder first and then directly. The source tree follows with "binaries"
  // only, and the extra folders come last in the order given: seven candidates in all.
  auto all = engine_candidates("yt-dlp", fs::path("/opt/t/lib/tolvane"),
                               fs::path("/opt/t/bin/tolvane"), "/src/native", extra);
  EXPECT_EQ(all, (std::vector<fs::path>{"/opt/t/lib/tolvane/binaries/yt-dlp",
                                        "/opt/t/lib/tolvane/yt-dlp", "/opt/t/bin/binaries/yt-dlp",
                                        "/opt/t/bin/yt-dlp", "/src/native/binaries/yt-dlp",
                                        "/usr/local/bin/yt-dlp", "/usr/bin/yt-dlp"}));
  // A folder that is not known adds no candidates, so the list never holds a path built from an
  // empty folder.
  auto bare = engine_candidates("ffmpeg", std::nullopt, std::nullopt, "/src/native", {});
  EXPECT_EQ(bare, (std::vector<fs::path>{"/src/native/binaries/ffmpeg"}));

  int asked = 0;
  // The check for existence is passed in, so the search runs without touching the disk. Two
  // candidates match here, the fourth and the seventh, and the earlier one has to win.
  auto found = first_existing("yt-dlp", all, [&](const fs::path& p) {
    ++asked;
    return p == "/opt/t/bin/yt-dlp" || p == "/usr/bin/yt-dlp";
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(fs::path(*found), fs::path("/opt/t/bin/yt-dlp"));  // whatever this system's separator
  EXPECT_EQ(asked, 4);                                         // later candidates are never tested
  auto missing = first_existing("yt-dlp", all, [](const fs::path&) { return false; });
  // When nothing matches, the error names the program that was looked for and not the paths that
  // were tried.
  EXPECT_EQ(missing.error(), "'yt-dlp' 엔진 파일을 찾을 수 없습니다.");
}

}  // namespace
}  // namespace tolvane::engine
