// get_video_info on a 20 MB engine document against only reading the same bytes from the same
// engine. Prints the medians and, last, the overhead beside its target.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/info.h"
#include "engine/run.h"
#include "engine_test_support.h"

using namespace tolvane;

namespace {

// An engine document of about target bytes: many formats, as a long video page has.
std::string document(std::size_t target) {
  std::string doc =
      R"({"id":"big","title":"A long page \u00e9 한국어","uploader":"u","duration":3600.5,)"
      R"("thumbnail":"http://127.0.0.1/t.jpg","webpage_url":"http://127.0.0.1/p",)"
      R"("extractor_key":"Generic","formats":[)";
  const int heights[] = {144, 240, 360, 480, 720, 1080, 1440, 2160};
  // The size is tested before each entry is added, so the text ends at or just past the target,
  // never short of it; the size check in main relies on that.
  for (std::size_t i = 0; doc.size() < target; ++i) {
    // A comma goes before every entry but the first, which keeps the array valid JSON.
    if (i) doc += ',';
    // Every ninth entry has no video codec while the heights repeat every eight, so the two
    // patterns drift apart: entry 0 is "none" at 144, entry 9 is "none" at 240.
    doc +=
        R"({"format_id":"f)" + std::to_string(i) + R"(","vcodec":")" +
        (i % 9 == 0 ? "none" : "avc1.64001f") + R"(","height":)" + std::to_string(heights[i % 8]) +
        R"(,"tbr":1234.5,"url":"http://127.0.0.1/segments/a-very-long-path/)" + std::to_string(i) +
        R"(.m3u8?token=abcdefghijklmnopqrstuvwxyz0123456789","fragments":[)"
        R"({"path":"s1.ts","duration":2.0},{"path":"s2.ts","duration":2.0}],"http_headers":)"
        R"({"User-Agent":"Mozilla/5.0","Accept":"*/*"}})";
  }
  return doc + "]}";
}

// Takes a copy, so sorting leaves the caller's samples in order. With 7 samples it returns index
// 3, the fourth smallest; an even count gives the upper of the middle two. The vector must not be
// empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const auto dir = testing::fake_resources("bench-info");
  const auto file = dir / "document.json";
  { std::ofstream(file, std::ios::binary) << document(20u << 20); }
  // The stream above is a temporary that closes at the end of its statement, so the whole document
  // is written out before an engine is asked for it.
  testing::TestApp app(dir);
  const std::string script = "script:catfile " + file.string();
  const std::string engine = (dir / "binaries" / "yt-dlp").string();

  std::vector<double> info_times, read_times;
  for (int r = 0; r < 7; ++r) {
    auto start = std::chrono::steady_clock::now();
    auto info = engine::get_video_info(app, script);
    // The sample is taken before the result is checked, which keeps the check out of the timing; a
    // failed call ends the run, so its time never reaches the median.
    info_times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!info) {
      std::printf("failed: %s\n", info.error().c_str());
      return 1;
    }
    start = std::chrono::steady_clock::now();
    const std::vector<std::string> args{script};
    auto bytes = engine::collect(engine, args, platform::ErrorOutput::pipe);
    read_times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // A short read would make the baseline look too fast and inflate the overhead, so anything
    // under 20,971,520 bytes ends the run.
    if (!bytes || bytes->out.size() < (20u << 20)) return 1;
  }
  const double info_ms = median(info_times) * 1000, read_ms = median(read_times) * 1000;
  std::printf("document: %zu bytes\n", static_cast<std::size_t>(std::filesystem::file_size(file)));
  std::printf("reading the bytes: %.1f ms (median of 7)\n", read_ms);
  std::printf("get_video_info:    %.1f ms (median of 7)\n", info_ms);
  std::printf("ratio: %.2f\n", info_ms / read_ms);
  // The overhead is a difference of medians: 130 ms against 100 ms prints 30.0. Missing the target
  // does not change the exit status.
  std::printf("overhead: %.1f ms (target <= 50 ms)\n", info_ms - read_ms);
  return 0;
}
