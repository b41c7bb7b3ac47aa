// What the kept list writes to the data folder during one download: the real list, job and reader
// against the fake engine printing ten progress lines a second, once with an empty list and once
// with a list of 2,000 kept records. Prints the bytes this process wrote (the data folder is all it
// writes to) and how often the list was written whole; bench/kept-writes.sh counts the flushes.
//   kept_writes_bench SECONDS RECORDS DATA_FOLDER
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/kept/download_list.h"
#include "engine_test_support.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

// Bytes this process has handed to write() so far.
long long written_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

// A record the size the window keeps for a download of a video page: about 700 bytes.
Json record(int i) {
  const std::string id = "0f5c2a8e-" + std::to_string(100000 + i);
  const std::string url = "https://video.example.org/watch?v=" + std::to_string(1000000 + i);
  return Json{
      {"id", id},
      {"added", 1765000000 + i},
      {"options",
       {{"id", id},
        {"url", url},
        {"output_dir", "/home/someone/Videos/Downloads"},
        {"mode", "video"},
        {"quality", "1080"},
        {"format", "mp4"},
        {"subtitles", false},
        {"embed_thumbnail", true},
        {"playlist", false},
        {"section_start", nullptr},
        {"section_end", nullptr}}},
      {"title", "A recorded talk about something long enough to wrap, part " + std::to_string(i)},
      {"thumbnail",
       "https://img.example.org/vi/" + std::to_string(1000000 + i) + "/maxresdefault.jpg"},
      {"state", "completed"},
      {"phase", nullptr},
      {"progress",
       {{"percent", 100.0},
        {"downloaded", 734003200},
        {"total", 734003200},
        {"speed", 5242880.0},
        {"eta", 0}}},
      {"file", "/home/someone/Videos/Downloads/A recorded talk, part " + std::to_string(i) + " [" +
                   std::to_string(1000000 + i) + "].mp4"},
      {"error", ""}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kept_writes_bench SECONDS RECORDS DATA_FOLDER\n");
    return 2;
  }
  const int seconds = std::atoi(argv[1]);
  const int records = std::atoi(argv[2]);
  const fs::path dir = argv[3];
  fs::create_directories(dir);
  const fs::path file = dir / "downloads.json";
  if (records > 0) {
    Json doc = {{"version", 1}, {"downloads", Json::array()}};
    for (int i = 0; i < records; ++i) doc["downloads"].push_back(record(i));
    std::ofstream(file) << doc.dump() << "\n";
  }
  testing::TestApp app(testing::fake_resources("bench-kept-writes"));
  auto list = std::make_shared<engine::DownloadList>(file, true);
  app.state().manage(list);
  const long long before = written_bytes();
  auto options = testing::scripted_job("the-download",
                                       "progress " + std::to_string(seconds * 10) + " 10;exit 0");
  options.output_dir = (dir / "out").string();
  const Json options_json = {
      {"id", options.id}, {"url", options.url}, {"output_dir", options.output_dir}};
  if (auto started = list->submit(app, std::move(options), options_json, {"The download", ""});
      !started) {
    std::fprintf(stderr, "could not start: %s\n", started.error().c_str());
    return 1;
  }
  app.job_events("the-download", std::chrono::seconds(seconds + 60));
  sleep(1);  // the writer's last change
  const long long bytes = written_bytes() - before;
  std::error_code ec;
  const auto list_bytes = fs::file_size(file, ec);
  std::printf("bytes %lld list-bytes %lld\n", bytes, ec ? 0LL : static_cast<long long>(list_bytes));
  std::fflush(stdout);
  // No quit: the whole write at the quit is not the download's.
  _exit(0);
}
