// Reading the engine's JSON: the nesting limit every JSON read keeps, VideoInfo and PlaylistInfo.
#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/video_info.h"

namespace tolvane::engine {
namespace {

// Every JSON read from a file, the engine or the page stops at 512 levels: deeper documents are
// refused with that reason, not built (their copies and writes would run off the stack).
TEST(JsonNesting, DeeperThanTheLimitIsRefusedEverywhere) {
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
    auto parsed = parse_json_strict(c.text);
    auto info = video_info_from_document(c.text);
    if (c.refused) {
      ASSERT_FALSE(parsed) << c.text.substr(0, 40);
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

TEST(VideoInfo, FieldsAndFallbacks) {
  struct Case {
    const char* document;
    const char* expected;
  };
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
    ASSERT_EQ(fast.has_value(), tree.has_value()) << doc;
    EXPECT_EQ(fast ? dump_json(*fast) : fast.error(), tree ? dump_json(*tree) : tree.error())
        << doc;
  }
}

TEST(PlaylistInfo, EntriesByPlace) {
  struct Case {
    const char* document;
    const char* expected;
  };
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
    EXPECT_NE(info.error().find("column"), std::string::npos) << info.error();
  }
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  EXPECT_EQ(playlist_info_from_document(deep).error(), "the JSON nests deeper than 512 levels");
  // The video query says when what it read is a playlist, and only then.
  for (auto read : {video_info_from_document, video_info_from_tree}) {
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
    EXPECT_EQ(info.error().find("[json.exception"), std::string::npos) << info.error();
  }
}

}  // namespace
}  // namespace tolvane::engine
