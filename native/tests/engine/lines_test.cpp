// The engine's output lines: progress figures, phases and the current file, playlist items and
// the last error line.
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "engine/lines.h"
#include "engine/text.h"

namespace tolvane::engine {
namespace {

TEST(ProgressLines, Figures) {
  // Stands for "no figure" in every field, as progress_field returns -1 for a text that is not a
  // number.
  const double n = -1;
  struct Case {
    const char* line;
    std::optional<Progress> expected;  // percent, downloaded, total, speed, eta
  };
  // The line carries downloaded, total, estimated total, speed and eta. The estimate is used when
  // the total gives no figure: 1048576 of 4194304 is 25 percent, and 5 of 20 as well after a total
  // of -1. A total of 0 is kept but gives no percent, and 2000 of 1000 stops at 100. Fewer than
  // five fields make no progress line; further ones are ignored. Blanks around a number, hex and
  // digit separators are not numbers, while 1e999 overflows to infinity and 1e-999 falls to 0.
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
    // Both sides agree that this is no progress line, so there are no figures to compare.
    if (!got) continue;
    EXPECT_EQ(got->percent, c.expected->percent) << c.line;
    EXPECT_EQ(got->downloaded, c.expected->downloaded) << c.line;
    EXPECT_EQ(got->total, c.expected->total) << c.line;
    EXPECT_EQ(got->speed, c.expected->speed) << c.line;
    EXPECT_EQ(got->eta, c.expected->eta) << c.line;
  }
  // Words for infinity and not-a-number, in any letter case; nothing else of their kind.
  EXPECT_TRUE(std::isinf(progress_field("Infinity")));
  // The sign is accepted too; isinf holds for either infinity.
  EXPECT_TRUE(std::isinf(progress_field("-inf")));
  // NaN is unequal to itself, so it needs isnan and could not stand in the table above, which
  // compares with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(progress_field("NaN")));
  // The C function strtod would take this form as NaN; the field rule does not.
  EXPECT_EQ(progress_field("nan(1)"), -1);
  EXPECT_EQ(progress_field("infinit"), -1);
}

// JSON has no way to write infinity or NaN, so such figures go out as null and the document stays
// valid. The expected text also shows that keys keep the order they were added in, as "speed"
// comes before "eta".
TEST(ProgressLines, NonFiniteFiguresAreWrittenAsNull) {
  Json j = Json::object();
  j["speed"] = progress_field("inf");
  j["eta"] = progress_field("nan");
  EXPECT_EQ(dump_json(j), R"({"speed":null,"eta":null})");
}

// Feeds lines to the rules and lists what they ask to send, as "status:word" and "progress".
std::vector<std::string> run_lines(LineRules& rules,
                                   std::initializer_list<std::string_view> lines) {
  std::vector<std::string> sent;
  for (auto line : lines) {
    auto events = rules.handle(line);
    if (events.progress) sent.push_back("progress");
    // One line can ask for more than one status; only the first status_count entries are filled.
    for (int i = 0; i < events.status_count; ++i)
      sent.push_back("status:" + std::string(phase_word(events.status[i])));
  }
  return sent;
}

TEST(PhaseLines, CurrentFileAndWords) {
  using V = std::vector<std::string>;
  {
    // The rules object remembers the current file from line to line, so each block starts with a
    // new one. The first line sets the file without sending anything; the merge line then replaces
    // it and sends its status, and the deletion line changes neither.
    LineRules rules;
    EXPECT_EQ(
        run_lines(rules, {"[download] Destination: /d/Clip [x].f137.mp4  ", "PROG|1|2|NA|NA|NA",
                          "[Merger] Merging formats into \"/d/Clip [x].mp4\"",
                          "Deleting original file /d/Clip [x].f137.mp4"}),
        (V{"progress", "status:merging"}));
    EXPECT_EQ(rules.current_file(), "/d/Clip [x].mp4");
  }
  {
    LineRules rules;
    // The path is what stands between the tag and the notice, and it becomes the current file
    // although nothing was downloaded.
    EXPECT_EQ(run_lines(rules, {"[download] /d/a.mp4 has already been downloaded"}),
              (V{"status:already"}));
    EXPECT_EQ(rules.current_file(), "/d/a.mp4");
    // "already" from the notice, then the phase word of the same line, in that order.
    EXPECT_EQ(run_lines(rules, {"[Metadata] x has already been downloaded"}),
              (V{"status:already", "status:processing"}));
  }
  {
    LineRules rules;
    // A phase tag counts only when complete, at the start of the line and in its exact letter
    // case. The unclosed "[Merger", the "[merger]" and the indented " [Merger]" would each send
    // "status:merging", which is not in the expected list.
    EXPECT_EQ(
        run_lines(rules, {"[download] Destination: /d/song.webm",
                          "[ExtractAudio] Destination: /d/song.mp3", "[Metadata]", "[Merger",
                          "[EmbedThumbnail] ffmpeg: Adding thumbnail",
                          "[EmbedSubtitle] Embedding subtitles", "[ThumbnailsConvertor] x",
                          "[merger] lower case", " [Merger] indented"}),
        (V{"status:extracting", "status:processing", "status:processing", "status:processing"}));
    // The extracted file replaces the downloaded one, which the engine deletes.
    EXPECT_EQ(rules.current_file(), "/d/song.mp3");
    // A skipped extraction names the file too, so the current file follows it as it does a new
    // one.
    run_lines(rules, {"[ExtractAudio] Post-process file /d/old song.mp3 exists, skipping"});
    EXPECT_EQ(rules.current_file(), "/d/old song.mp3");
  }
  {
    LineRules rules;
    // The path ends at a second marker; every trailing quote goes; an empty path is taken.
    run_lines(rules, {"x Merging formats into \"a.mkv\"\"Merging formats into \"b.mkv\""});
    EXPECT_EQ(rules.current_file(), "a.mkv");
    run_lines(rules, {"Merging formats into \"\"\""});
    EXPECT_EQ(rules.current_file(), "");
    run_lines(rules, {"[download] Destination: "});
    EXPECT_EQ(rules.current_file(), "");
    // Without the blank after the colon the line is not a destination, so the file stays empty
    // instead of becoming "x".
    run_lines(rules, {"[download] Destination:x"});
    EXPECT_EQ(rules.current_file(), "");
  }
}

TEST(PlaylistLines, ItemNumbersGoWithEveryProgressEvent) {
  // An item is accepted only from 1 up to its count, which refuses 0 of 2 and 3 of 2. A number too
  // large for a 32-bit integer, such as 99999999999, refuses the line instead of being cut down. A
  // trailing blank is allowed, a leading one is not.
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
  // Before the first item line there is no item, as with a single video.
  EXPECT_FALSE(rules.item());
  EXPECT_EQ(run_lines(rules, {"[download] Downloading item 1 of 2", "PROG|5|10|NA|NA|NA",
                              "[download] Downloading item 2 of 2"}),
            (std::vector<std::string>{"progress", "progress", "progress"}));
  ASSERT_TRUE(rules.item());
  EXPECT_EQ(rules.item()->item, 2);
  // A percent of 0 with a total of -1 means the start of an item whose size is not yet known,
  // which differs from having no percent at all (-1).
  auto start = rules.handle("[download] Downloading item 2 of 2");
  ASSERT_TRUE(start.progress);
  EXPECT_EQ(start.progress->percent, 0);
  EXPECT_EQ(start.progress->total, -1);
}

// The search is for "error" in any letter case, and the last line that has it wins, even when
// other lines follow.
TEST(ErrorLines, LastLineMentioningError) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // Blanks are trimmed at both ends, including the carriage return of a CRLF ending and the wide
  // space U+3000. A carriage return in the middle does not end a line and is kept. "err or" and
  // "ERR" do not contain the word, so they give nothing.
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

}  // namespace
}  // namespace tolvane::engine
