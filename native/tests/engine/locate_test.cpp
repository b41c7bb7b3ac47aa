// The engine search order and the first candidate found.
#include <gtest/gtest.h>

#include "engine/locate.h"

namespace tolvane::engine {
namespace {

TEST(EngineSearch, OrderAndFirstFound) {
  namespace fs = std::filesystem;
  const std::vector<fs::path> extra{"/usr/local/bin", "/usr/bin"};
  // The third argument is the path of a program, so its parent folder is searched, while the
  // second is a folder used as it stands. Both give two places each, binaries/ before the bare
  // folder. The source folder gives only binaries/, and the extra folders only the bare name.
  auto all = engine_candidates("yt-dlp", fs::path("/opt/t/lib/tolvane"),
                               fs::path("/opt/t/bin/tolvane"), "/src/native", extra);
  EXPECT_EQ(all, (std::vector<fs::path>{"/opt/t/lib/tolvane/binaries/yt-dlp",
                                        "/opt/t/lib/tolvane/yt-dlp", "/opt/t/bin/binaries/yt-dlp",
                                        "/opt/t/bin/yt-dlp", "/src/native/binaries/yt-dlp",
                                        "/usr/local/bin/yt-dlp", "/usr/bin/yt-dlp"}));
  auto bare = engine_candidates("ffmpeg", std::nullopt, std::nullopt, "/src/native", {});
  EXPECT_EQ(bare, (std::vector<fs::path>{"/src/native/binaries/ffmpeg"}));

  int asked = 0;
  // The test accepts the fourth and the seventh of the seven candidates, so only the list's order
  // can decide between them, and the count must stop at 4.
  auto found = first_existing("yt-dlp", all, [&](const fs::path& p) {
    ++asked;
    return p == "/opt/t/bin/yt-dlp" || p == "/usr/bin/yt-dlp";
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(fs::path(*found), fs::path("/opt/t/bin/yt-dlp"));  // whatever this system's separator
  EXPECT_EQ(asked, 4);                                         // later candidates are never tested
  auto missing = first_existing("yt-dlp", all, [](const fs::path&) { return false; });
  EXPECT_EQ(missing.error(), "'yt-dlp' 엔진 파일을 찾을 수 없습니다.");
}

}  // namespace
}  // namespace tolvane::engine
