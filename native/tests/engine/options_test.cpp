// The argument list made from a download's options, and the decoding of those options from the
// page's JSON.
#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/locate.h"
#include "engine/options.h"

namespace tolvane::engine {
namespace {

using Args = std::vector<std::string>;

// Checks two steps that a download request passes through: decoding the page's JSON into a
// DownloadOptions, and turning that into the engine's argument list. The list tests build the
// expected list from shared pieces, in the order common arguments, fixed group, choices that
// depend on the options, then "--" and the address, and compare it element for element. The
// decoding test starts from one accepted object, changes a key or two at a time, and compares the
// exact error text. No engine is started here; only values are compared.
const Args common5{"--ignore-config", "--no-color", "--no-warnings", "--encoding", "utf-8"};
// Five fields after the PROG mark, joined by bars. This copy is written out by hand, so a change
// to the template in the argument builder makes the list comparisons fail until this one is
// changed too.
const std::string prog =
    "PROG|%(progress.downloaded_bytes)s|%(progress.total_bytes)s|"
    "%(progress.total_bytes_estimate)s|%(progress.speed)s|%(progress.eta)s";

// The starting point for the list tests. Options not set here keep their defaults, so a test sets
// only what it is about and any extra argument comes from that change.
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

// The twelve arguments present in every list, whatever the mode. Only the folder, the name
// template and the last flag vary with the options. Tests below index into this group (the folder
// is element 8, the template element 10), so adding or moving an argument here shifts those
// positions.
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
  // A known ffmpeg path adds two elements after the five common ones, making seven. The builder
  // takes this list as given and puts it in front of its own arguments.
  const Args common7 = common_engine_args(std::optional<std::string>("/opt/ff"));
  EXPECT_EQ(common7, concat({common5, {"--ffmpeg-location", "/opt/ff"}}));
  EXPECT_EQ(build_download_args(o, common7),
            concat({common7,
                    fixed(o),
                    {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mp4",
                     "--", o.url}}));
  // Without an ffmpeg path the option is left out altogether, rather than passed with an empty
  // value.
  EXPECT_EQ(common_engine_args(std::optional<std::string>()), common5);
  // Pins the template's length: 5 for "PROG|", then 30, 25, 34, 19 and 16 for the fields with
  // their bars, 129 in all. A slip made in both copies of the template would pass the list
  // comparison but not this.
  EXPECT_EQ(prog.size(), 129u);
}

TEST(ArgumentList, Groups) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing; each
    // one edits a fresh copy of the options.
    void (*change)(DownloadOptions&);
    Args middle;  // everything between the fixed group and the address
  };
  const Case cases[] = {
      {"audio",
       [](DownloadOptions& o) {
         o.mode = "audio";
         o.format = "mp3";
       },
       {"-x", "--audio-format", "mp3", "--audio-quality", "0"}},
      {"Audio is video",
       [](DownloadOptions& o) {
         // The mode is compared exactly: with a capital letter it is not "audio", so the list is
         // the one for video, and the format goes to the merge option instead of the audio one.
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
         // Only the end of the section is given, so the start is filled in as 0 and the range
         // becomes "*0-90". The thumbnail argument comes after the whole subtitle group.
         o.subtitles = o.embed_thumbnail = true;
         o.section_end = "90";
       },
       {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mp4",
        "--write-subs", "--write-auto-subs", "--sub-langs", "en.*,-live_chat", "--embed-subs",
        "--embed-thumbnail", "--download-sections", "*0-90", "--force-keyframes-at-cuts"}},
      {"subtitle languages chosen",
       [](DownloadOptions& o) {
         o.subtitles = true;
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
         // The "-S" sort order seen in the case above must not appear here, although the flag is
         // set.
         o.compatible = true;
       },
       {"-x", "--audio-format", "mp3", "--audio-quality", "0"}},
      {"metadata after the thumbnail, then the rate, then the section",
       [](DownloadOptions& o) {
         o.embed_thumbnail = o.embed_metadata = true;
         o.rate_limit = "1.5M";
         // With only a start, the end is filled in as "inf", giving "*5-inf". The three options
         // set here also fix the order of their groups in the list.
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
         // Times are copied into the range as written, "*1:30-2:45", and not converted to seconds.
         o.section_start = "1:30";
         o.section_end = "2:45";
       },
       {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]", "--merge-output-format", "mp4",
        "--download-sections", "*1:30-2:45", "--force-keyframes-at-cuts"}},
  };
  for (const auto& c : cases) {
    // Options are rebuilt for each case, so a change made by one row cannot leak into the next.
    auto o = video_options();
    c.change(o);
    EXPECT_EQ(build_download_args(o, common5), concat({common5, fixed(o), c.middle, {"--", o.url}}))
        << c.name;
  }
}

TEST(ArgumentList, PlaylistEmptyFolderAndHyphenAddress) {
  auto o = video_options();
  o.playlist = true;
  // An empty folder still takes its own place after "-P". Dropping it would make the engine read
  // the next argument, "-o", as the folder.
  o.output_dir = "";
  // An address that looks like options. It has to stay a single element, spaces included, and
  // stand after "--", where the engine no longer reads options.
  o.url = "-U --exec rm";
  const Args args = build_download_args(o, common5);
  // Skips the 5 common arguments and takes the 12 fixed ones, so elements 5 to 16. Within the
  // whole list the folder is therefore 5 + 8 = 13 and the template 5 + 10 = 15.
  EXPECT_EQ(Args(args.begin() + 5, args.begin() + 17), fixed(o));
  EXPECT_EQ(args[13], "");
  EXPECT_EQ(args[15], "%(playlist_title&{}/|)s%(title)s [%(id)s].%(ext)s");
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args.back(), "-U --exec rm");

  // An engine that writes a replacement's "{}" literally gets a template it reads the same way;
  // only that element differs.
  Args older = build_download_args(o, common5, false);
  // Here a missing playlist title becomes ".", so the path starts with "./" and the file still
  // lands in the download folder itself.
  EXPECT_EQ(older[15], "%(playlist_title|.)s/%(title)s [%(id)s].%(ext)s");
  // Puts the current template into the older list, so that the comparison of the whole lists
  // proves nothing else differs.
  older[15] = args[15];
  EXPECT_EQ(older, args);
  // Outside a playlist the template holds no replacement, so the engine's age makes no difference
  // to the list.
  o.playlist = false;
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
      // Built before the selection is set, from the same options, so the selection is the only
      // difference between the two lists.
      const Args without = build_download_args(o, common5);
      o.playlist_items = "1-3,7";
      const Args with = build_download_args(o, common5);
      // The position just after the fixed group, 5 + 12 = 17. The selection should take elements
      // 17 and 18, and element 16 should be the playlist flag.
      const auto at = static_cast<long>(common5.size() + fixed(o).size());
      EXPECT_EQ(Args(with.begin(), with.begin() + at), Args(without.begin(), without.begin() + at));
      EXPECT_EQ(with[at - 1], playlist ? "--yes-playlist" : "--no-playlist");
      EXPECT_EQ(Args(with.begin() + at, with.begin() + at + 2),
                (Args{"--playlist-items", "1-3,7"}));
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
  // Goes through the list the engine code itself declares, so a browser added there is covered
  // without a change here.
  for (std::string_view browser : cookie_browsers) {
    o.cookies_from_browser = std::string(browser);
    const Args with = build_download_args(o, common5);
    EXPECT_EQ(Args(with.begin(), with.begin() + 5), common5);
    EXPECT_EQ(Args(with.begin() + 5, with.begin() + 7),
              (Args{"--cookies-from-browser", std::string(browser)}));
    // The two cookie elements push the rest along by two: element 7 with cookies matches element 5
    // without.
    EXPECT_EQ(Args(with.begin() + 7, with.end()), Args(without.begin() + 5, without.end()));
  }
}

TEST(ArgumentList, EnginesThatFillTemplateReplacements) {
  // The dividing line is 2023.06.21: the day before is false, that day is true. A fourth part, as
  // in 2023.06.22.195923, does not stop the first three from being read as the date.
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
  // The object the cases below copy and change. It also shows that an unknown key such as
  // "newer_key" is ignored and that optional keys may be null.
  Json good = Json::parse(R"({"id":"a","url":"u","output_dir":"","mode":"video","quality":"720",
    "format":"mp4","subtitles":false,"embed_thumbnail":true,"playlist":false,"section_start":null,
    "newer_key":[1,2]})");
  auto o = decode_download_options(good);
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->embed_thumbnail);
  // One key is null and the next is absent; both leave the option empty.
  EXPECT_FALSE(o->section_start);
  EXPECT_FALSE(o->section_end);
  EXPECT_FALSE(o->cookies_from_browser);
  // These are JSON texts, hence the quotes inside the raw string: one parses to null, the other to
  // a string.
  for (const char* browser : {R"(null)", R"("firefox")"}) {
    Json value = good;
    value["cookies_from_browser"] = Json::parse(browser);
    auto decoded = decode_download_options(value);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->cookies_from_browser.value_or("none"),
              value["cookies_from_browser"].is_null() ? "none" : "firefox");
  }

  struct Case {
    const char* patch;
    const char* error;
  };
  // Values of the wrong type are refused, not converted: "true" is no boolean and 90 is no string.
  // Browser names must match exactly, so "Chrome" fails, and a non-string browser gets the type
  // message rather than the list of names.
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
  // Each patch here is merged as it stands, without the "set" and "remove" wrapping used above. A
  // rate needs digits on both sides of a point and a capital unit, so "1.M" and "2m" fail.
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
    EXPECT_EQ(result.error(), items) << value;
  }
  // A range may start and end at the same place, as in 4-4, while the backward 3-1 above is
  // refused.
  for (const char* value : {"1", "1-3,7", "2,4-4,10-12", "12345678"}) {
    Json value_json = good;
    value_json["playlist_items"] = value;
    auto result = decode_download_options(value_json);
    ASSERT_TRUE(result) << value << ": " << result.error();
    EXPECT_EQ(result->playlist_items, value);
  }
  {
    Json value_json = good;
    // Grows by two characters while the result still fits, so it ends at the limit or one below
    // it. One more ",1" then goes past the limit whichever of the two it is.
    std::string longest = "1";
    while (longest.size() + 2 <= max_playlist_items_length) longest += ",1";
    value_json["playlist_items"] = longest;
    EXPECT_TRUE(decode_download_options(value_json)) << longest.size();
    value_json["playlist_items"] = longest + ",1";
    EXPECT_FALSE(decode_download_options(value_json));
    value_json["playlist_items"] = nullptr;
    EXPECT_FALSE(decode_download_options(value_json)->playlist_items);
  }
  for (const auto& [patch, error] : bad_new) {
    Json value = good;
    // Replaces keys the object already has and adds those it lacks, leaving the others as they
    // were.
    value.update(Json::parse(patch));
    auto result = decode_download_options(value);
    ASSERT_FALSE(result) << patch;
    EXPECT_EQ(result.error(), error) << patch;
  }
  // A rate without a unit is accepted, and null is allowed for each of these newer optional keys.
  for (const char* patch : {R"({"sub_langs":"all","rate_limit":"80000"})",
                            R"({"sub_langs":null,"rate_limit":null,"compatible":null})",
                            R"({"sub_langs":"ko.*,en.*,-live_chat","rate_limit":"2.5G",
                                "compatible":true,"embed_metadata":false})"}) {
    Json value = good;
    value.update(Json::parse(patch));
    auto result = decode_download_options(value);
    EXPECT_TRUE(result) << patch << ": " << result.error();
  }
  for (const auto& c : bad) {
    Json value = good;
    Json patch = Json::parse(c.patch);
    if (patch.contains("remove")) value.erase(patch["remove"].get<std::string>());
    if (patch.contains("set")) value.update(patch["set"]);
    auto result = decode_download_options(value);
    // Stops the test here if decoding succeeded, since there would be no error text to read on the
    // next line.
    ASSERT_FALSE(result) << c.patch;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(decode_download_options(Json::array()).error(), "'options' must be a JSON object");
  // A key given twice never reaches the decoder: the strict reader refuses the document.
  auto dup = parse_json_strict(R"({"options":{"id":"a","id":"b"}})");
  ASSERT_FALSE(dup);
  // Only the repeated key's name is looked for, so the rest of the message may change freely.
  EXPECT_NE(dup.error().find("'id'"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::engine
