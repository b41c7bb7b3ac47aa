// The Win32 process backend against a Windows build of the fake engine.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/win32/text.h"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The build names the fake engine by its path on the build machine; under Wine that machine's
// root is the drive Z:.
fs::path fake_engine() {
  std::string path = FAKE_ENGINE;
  if (path.starts_with("/")) path = "Z:" + path;
  return path_from_utf8(path);
}

std::string read_all(ReadPipe& pipe) {
  std::string all;
  char buffer[8192];
  for (;;) {
    auto n = pipe.read(buffer);
    if (!n || *n == 0) break;
    all.append(buffer, *n);
  }
  pipe.close();
  return all;
}

// Both streams at once, so that neither pipe can fill up and stall the engine.
std::pair<std::string, std::string> read_both(Started& started) {
  auto err = std::async(std::launch::async, [&] { return read_all(*started.err); });
  std::string out = read_all(*started.out);
  return {out, err.get()};
}

// Reads both streams on a thread of its own and gives up after limit: a stream that never ends
// (a pipe end that some other process still holds) fails the test instead of hanging it. The
// reader shares the streams, so giving up leaves it nothing that goes out of scope under it; a
// reader given up on is left to the end of the test program.
std::optional<std::pair<std::string, std::string>> read_both_within(
    std::shared_ptr<Started> started, std::chrono::seconds limit) {
  auto promise = std::make_shared<std::promise<std::pair<std::string, std::string>>>();
  auto result = promise->get_future();
  std::thread([started, promise] { promise->set_value(read_both(*started)); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// At the end of its scope, however the test leaves it: writes the file a waiting engine waits
// for and ends the engines that are still running, with everything they started.
class Ending {
 public:
  Ending(std::string release, std::vector<std::shared_ptr<Started>> engines)
      : release_(std::move(release)), engines_(std::move(engines)) {}
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;
  ~Ending() {
    release_now();
    for (const auto& engine : engines_)
      if (engine) engine->process.terminate();
  }
  void release_now() const { std::ofstream(path_from_utf8(release_)) << "go\n"; }

 private:
  std::string release_;
  std::vector<std::shared_ptr<Started>> engines_;
};

// Lets a number of threads go on together. Not std::barrier: with this MinGW runtime a thread
// waiting in it can miss its wake-up and wait for ever.
class StartLine {
 public:
  explicit StartLine(int count) : count_(count) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ == count_) {
      arrived_all_.notify_all();
      return;
    }
    arrived_all_.wait(lock, [this] { return arrived_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_all_;
  int count_;
  int arrived_ = 0;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

class TempDir {
 public:
  explicit TempDir(std::string_view utf8_name) {
    path_ = fs::temp_directory_path() / path_from_utf8(utf8_name);
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A path as the fake engine's script takes it: its escapes use the backslash, Windows takes "/".
std::string script_path(const fs::path& path) { return win32::narrow(path.generic_wstring()); }

std::expected<Started, std::string> run(const fs::path& program, std::vector<std::string> args,
                                        ErrorOutput err = ErrorOutput::pipe) {
  return start_process(program, args, err);
}

TEST(Win32Process, ArgumentsReachTheEngineExactly) {
  // The engine itself lies in a folder whose name needs quoting and more than one code page.
  TempDir dir("tolvane \xED\x95\x9C\xEA\xB5\xAD \xF0\x9F\x8E\xAC");
  const fs::path engine = dir.path() / L"yt-dlp.exe";
  fs::copy_file(fake_engine(), engine);

  const std::vector<std::string> args = {
      "with space",
      "say \"hi\"",
      "trailing\\",
      "C:\\my folder\\",
      "\\\\\"",
      "",
      "-leading",
      "--",
      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEC\xA0\x9C\xEB\xAA\xA9",  // a Korean title
      "\xF0\x9F\x8E\xAC\xF0\x9F\x98\x80",                               // two emoji
      "https://example.com/watch?v=1&list=2",
      "%PATH% ^& | < >",
      "a\tb",
      "script:args",
  };
  auto started = run(engine, args);
  ASSERT_TRUE(started) << started.error();
  auto [out, err] = read_both(*started);
  EXPECT_EQ(started->process.wait(), 0);

  std::vector<std::string> expected;
  for (const auto& arg : args) expected.push_back("ARG:" + arg);
  EXPECT_EQ(lines(out), expected);
  EXPECT_EQ(err, "");
}

TEST(Win32Process, ExitCodeAndBothStreamsReadAtOnce) {
  // More than any pipe buffer on both streams at the same time: only reading both at once
  // lets the engine finish.
  auto started = run(fake_engine(), {"-J", "script:flood 2000000;out last\\;line;err bye;exit 7"});
  ASSERT_TRUE(started) << started.error();
  auto [out, err] = read_both(*started);
  EXPECT_EQ(started->process.wait(), 7);
  EXPECT_EQ(out.size(), 2000000u + 10u);
  EXPECT_TRUE(out.ends_with("last;line\n")) << out.substr(out.size() - 20);
  EXPECT_EQ(err.size(), 2000000u + 4u);
  EXPECT_TRUE(err.ends_with("bye\n"));
}

TEST(Win32Process, ExitCodesPassUnchanged) {
  for (int code : {0, 1, 2, 255, -1073741819 /* an access violation's status */}) {
    auto started =
        run(fake_engine(), {"script:exit " + std::to_string(code)}, ErrorOutput::null_device);
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(started->err);
    read_all(*started->out);
    EXPECT_EQ(started->process.wait(), code);
  }
}

TEST(Win32Process, ErrorOutputToTheNullDevice) {
  auto started = run(fake_engine(), {"script:err hidden;out shown"}, ErrorOutput::null_device);
  ASSERT_TRUE(started) << started.error();
  ASSERT_FALSE(started->err);
  EXPECT_EQ(read_all(*started->out), "shown\n");
  EXPECT_EQ(started->process.wait(), 0);
}

TEST(Win32Process, TerminateEndsTheEngineAndEverythingItStarted) {
  TempDir dir("tolvane-tree");
  const std::string child_pid = script_path(dir.path() / L"child.pid");
  // The child shares the engine's output: the stream ends only when both are gone.
  auto started =
      run(fake_engine(), {"script:child pidfile " + child_pid + "\\;sleep 60000;sleep 60000"});
  ASSERT_TRUE(started) << started.error();

  // Wait for the child to have started, and open it before anything can end it.
  HANDLE child = nullptr;
  for (int i = 0; i < 3000 && !child; ++i) {
    std::ifstream file(path_from_utf8(child_pid));
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    if (text.ends_with('\n'))
      child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, std::stoul(text));
    if (!child) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(child, nullptr);

  started->process.terminate();
  EXPECT_EQ(started->process.wait(), 1);
  // A bound against hanging, not a measure: the child must be gone, long before its sleep ends.
  EXPECT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(child, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(child);
  auto [out, err] = read_both(*started);
  EXPECT_EQ(out, "");
  // Terminating an ended process again is quietly ignored.
  started->process.terminate();
}

TEST(Win32Process, ReleasingTheProcessNeverStopsIt) {
  auto started = run(fake_engine(), {"script:sleep 300;out still here"});
  ASSERT_TRUE(started) << started.error();
  { Process released = std::move(started->process); }
  auto [out, err] = read_both(*started);
  EXPECT_EQ(out, "still here\n");
}

TEST(Win32Process, ConcurrentStartsNeverHoldEachOthersPipes) {
  TempDir dir("tolvane-handles");
  for (int round = 0; round < 8; ++round) {
    const std::string release = script_path(dir.path() / ("release" + std::to_string(round)));
    StartLine together(2);
    std::expected<Started, std::string> waiting = std::unexpected("not started");
    std::expected<Started, std::string> quick = std::unexpected("not started");
    std::thread a([&] {
      together.arrive_and_wait();
      waiting = run(fake_engine(), {"script:waitfile " + release});
    });
    std::thread b([&] {
      together.arrive_and_wait();
      quick = run(fake_engine(), {"script:out quick"});
    });
    a.join();
    b.join();
    auto waiting_streams = waiting ? std::make_shared<Started>(std::move(*waiting)) : nullptr;
    auto quick_streams = quick ? std::make_shared<Started>(std::move(*quick)) : nullptr;
    // Whatever happens below, the waiting engine is released and both engines end.
    Ending ending{release, {waiting_streams, quick_streams}};
    ASSERT_TRUE(waiting_streams) << waiting.error();
    ASSERT_TRUE(quick_streams) << quick.error();

    // The quick engine's streams end with it, although the other engine, started at the same
    // moment, is still running; had it inherited their write ends, they would stay open.
    const auto output = read_both_within(quick_streams, 30s);
    ASSERT_TRUE(output) << "round " << round << ": the quick engine's output never ended";
    EXPECT_EQ(output->first, "quick\n");
    EXPECT_EQ(quick_streams->process.wait(), 0);
    ending.release_now();
    ASSERT_TRUE(read_both_within(waiting_streams, 30s)) << "round " << round;
    EXPECT_EQ(waiting_streams->process.wait(), 0);
  }
}

TEST(Win32Process, EnginesThatCannotStartSayWhy) {
  TempDir dir("tolvane-bad-engine");
  const fs::path folder = dir.path() / L"yt-dlp.exe";
  fs::create_directories(folder);
  EXPECT_TRUE(path_exists(folder));

  const fs::path not_a_program = dir.path() / L"ffmpeg.exe";
  std::ofstream(not_a_program) << "not a program";

  for (const fs::path& program : {folder, not_a_program, dir.path() / L"missing.exe"}) {
    auto started = run(program, {"--version"});
    ASSERT_FALSE(started) << path_to_utf8(program);
    EXPECT_FALSE(started.error().empty());
  }
  EXPECT_FALSE(path_exists(dir.path() / L"missing.exe"));

  auto with_nul = run(fake_engine(), {std::string("a\0b", 3)});
  ASSERT_FALSE(with_nul);
  EXPECT_NE(with_nul.error().find("NUL"), std::string::npos);
}

TEST(Win32Process, TheEngineFilesAndTheExecutable) {
  EXPECT_EQ(engine_file_name(), "yt-dlp.exe");
  EXPECT_EQ(media_tool_file_name(), "ffmpeg.exe");
  EXPECT_TRUE(extra_engine_folders().empty());
  const auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), L"win32_process_test.exe");
  EXPECT_TRUE(path_exists(*exe));
  EXPECT_EQ(resource_dir(), exe->parent_path());
}

}  // namespace
}  // namespace tolvane::platform
