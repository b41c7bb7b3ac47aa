// The page's path services on Windows: names outside ASCII go in and come back as the same UTF-8,
// whatever the system's narrow code page would make of them.
#include <gtest/gtest.h>

#include "shell/bridge.h"

namespace {

using tolvane::Json;
using tolvane::shell::path_service;

TEST(Win32PathService, NamesOutsideAsciiComeBackAsTheyWent) {
  struct Case {
    const char* service;
    Json args;
    Json expected;
  };
  const Case cases[] = {
      {"path.join", {{"parts", {"C:\\영상", "한.mp4"}}}, "C:\\영상\\한.mp4"},
      {"path.join",
       {{"parts", {"C:\\Users\\Zoë", "🎬 clips", "..", "😀.webm"}}},
       "C:\\Users\\Zoë\\😀.webm"},
      {"path.normalize", {{"path", "C:\\영상\\.\\모음\\..\\한.mp4"}}, "C:\\영상\\한.mp4"},
      {"path.basename", {{"path", "C:\\영상\\한.mp4"}}, "한.mp4"},
      {"path.basename", {{"path", "D:\\🎬\\😀 party.mkv"}, {"ext", ".mkv"}}, "😀 party"},
      {"path.dirname", {{"path", "C:\\영상\\한.mp4"}}, "C:\\영상"},
      {"path.dirname", {{"path", "D:\\🎬\\😀.webm"}}, "D:\\🎬"},
      {"path.extname", {{"path", "C:\\영상\\한.영상"}}, "영상"},
      {"path.extname", {{"path", "D:\\🎬\\clip.😀"}}, "😀"},
      {"path.is_absolute", {{"path", "C:\\영상\\한.mp4"}}, true},
      {"path.is_absolute", {{"path", "영상\\한.mp4"}}, false},
  };
  for (const Case& c : cases) {
    auto result = path_service(c.service, c.args);
    ASSERT_TRUE(result) << c.service << " " << c.args.dump() << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.service << " " << c.args.dump();
  }
}

TEST(Win32PathService, ResolveKeepsANonAsciiWorkingFolderIntact) {
  // The current folder comes from the system as UTF-16; joined with a Korean name, both halves
  // must read back as UTF-8.
  auto result = path_service("path.resolve", {{"parts", {"한", "😀.mp4"}}});
  ASSERT_TRUE(result) << result.error();
  std::string text = result->get<std::string>();
  EXPECT_TRUE(text.ends_with("\\한\\😀.mp4")) << text;
}

}  // namespace
