// The engine runner against a scripted fake engine: exact lines to events, exit codes and error
// lines, broken output, start failures, version and update runs, and cancellation races.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <random>

#include "engine/info.h"
#include "engine/job.h"
#include "engine/locate.h"
#include "engine/run.h"
#include "engine/version.h"
#include "engine_test_support.h"
#include "platform/process.h"

namespace tolvane::engine {
namespace {

using namespace tolvane::testing;

std::vector<std::string> names(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string text = e.name;
    if (e.name == "dl:status") text += " " + e.payload["message"].get<std::string>();
    out.push_back(text);
  }
  return out;
}

// PATH without any engine, for the tests that must not find the system's.
class NoSystemEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    // No managed engines, and no release site to reach: update_engine's managed route stops at
    // the refused address instead of going to the network.
    setenv("XDG_DATA_HOME", "/nonexistent", 1);
    setenv("TOLVANE_RELEASES", "http://localhost:1", 1);
  }
  void TearDown() override {
    setenv("PATH", saved_.c_str(), 1);
    unsetenv("TOLVANE_FAKE_SCRIPT");
    unsetenv("XDG_DATA_HOME");
    unsetenv("TOLVANE_RELEASES");
  }
  std::string saved_;
};

TEST(DownloadJob, LinesBecomeEventsInOrder) {
  TestApp app(fake_resources("lines"));
  const std::string script =
      "out [generic] Extracting URL\\r;"
      "out [download] Destination: /d/Clip [x].f137.mp4\\r;"
      "out PROG|1048576|NA|4194304|524288.5|6\\r;"
      "rawout PROG|1|2|3|4\\n;"
      "out [download] /d/Clip [x].f137.mp4 has already been downloaded;"
      "out [Merger] Merging formats into \\\"/d/Clip [x].mp4\\\"\\r;"
      "out [EmbedThumbnail] ignored;"
      "rawout [Metadata]";  // a last line without a line feed still counts
  ASSERT_TRUE(start_download(app, app.downloads(), sending_only(), scripted_job("j1", script)));
  auto events = app.job_events("j1");
  EXPECT_EQ(names(events),
            (std::vector<std::string>{"dl:progress", "dl:status already", "dl:status merging",
                                      "dl:status processing", "dl:done"}));
  EXPECT_EQ(
      dump_json(events[0].payload),
      R"({"id":"j1","percent":25.0,"downloaded":1048576.0,"total":4194304.0,"speed":524288.5,"eta":6.0})");
  EXPECT_EQ(dump_json(events.back().payload),
            R"({"id":"j1","success":true,"file":"/d/Clip [x].mp4","error":""})");
}

TEST(DownloadJob, EndsAndFailureMessages) {
  struct Case {
    const char* script;
    bool success;
    const char* error;
    std::size_t progress_events;
  };
  const Case cases[] = {
      {"err WARNING: a;err   ERROR: Unable to download\\r;err WARNING: b;exit 1", false,
       "ERROR: Unable to download", 0},
      {"exit 2", false, "다운로드에 실패했습니다.", 0},
      // A stray byte (ffmpeg echoing a source's metadata) is replaced, and the reason stays.
      {"err ERROR: \\xff not text;exit 1", false, "ERROR: \xEF\xBF\xBD not text", 0},
      // A line that is not UTF-8 is read with its bad bytes replaced, and reading goes on.
      {"rawout PROG|1|2|NA|NA|NA\\nbad \\xc3\\x28\\nPROG|2|2|NA|NA|NA\\n;sleep 100;exit 0", true,
       "", 2},
      // Garbage and a line of several megabytes change nothing.
      {"out PROG||||||||;out PROG|\\x01|\\t|-|+|e;longline 30000000;out PROG|1|1|1|1|1", true, "",
       3},
      // Both streams at once, far past any pipe's buffer; the error line comes last of all.
      {"flood 10000000;err ERROR: after the flood;exit 3", false, "ERROR: after the flood", 0},
  };
  TestApp app(fake_resources("ends"));
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "e" + std::to_string(n++);
    ASSERT_TRUE(start_download(app, app.downloads(), sending_only(), scripted_job(id, c.script)));
    auto events = app.job_events(id);
    ASSERT_FALSE(events.empty()) << c.script;
    std::size_t progress = 0;
    for (const auto& e : events) progress += e.name == "dl:progress";
    EXPECT_EQ(progress, c.progress_events) << c.script;
    EXPECT_EQ(events.back().name, "dl:done") << c.script;
    EXPECT_EQ(events.back().payload["success"], c.success) << c.script;
    EXPECT_EQ(events.back().payload["error"], c.error) << c.script;
    EXPECT_EQ(app.done_count(id), 1u);
  }
}

TEST(DownloadJob, ErrorLineIsNeverLostToTheReaders) {
  // Standard error ends at about the moment the engine exits; the failure message must still
  // have all of it, every time.
  TestApp app(fake_resources("race"));
  for (int i = 0; i < 40; ++i) {
    const std::string id = "r" + std::to_string(i);
    ASSERT_TRUE(start_download(app, app.downloads(), sending_only(),
                               scripted_job(id, "flood 200000;err ERROR: the real cause;exit 1")));
    auto events = app.job_events(id);
    ASSERT_EQ(events.back().name, "dl:done");
    EXPECT_EQ(events.back().payload["error"], "ERROR: the real cause");
  }
}

TEST_F(NoSystemEngines, StartFailures) {
  // A folder, or a file that cannot be run, in the engine's place is found but fails to start.
  for (bool folder : {true, false}) {
    const fs::path dir = fake_resources(folder ? "folder" : "noexec");
    fs::remove(dir / "binaries" / "yt-dlp");
    if (folder) {
      fs::create_directory(dir / "binaries" / "yt-dlp");
    } else {
      std::ofstream(dir / "binaries" / "yt-dlp") << "#!/bin/sh\n";
    }
    TestApp app(dir);
    auto download =
        start_download(app, app.downloads(), sending_only(), scripted_job("x", "exit 0"));
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error(), "다운로드 시작 실패: Permission denied");
    EXPECT_EQ(get_video_info(app, "http://x").error(), "엔진 실행 실패: Permission denied");
    // Neither can update itself, so the update goes to the managed copy.
    const auto update = update_engine(app);
    ASSERT_FALSE(update);
    EXPECT_NE(update.error().find("TOLVANE_RELEASES"), std::string::npos) << update.error();
    EXPECT_EQ(dump_json(*engine_info(app)), R"({"ytdlp_version":"unknown","ffmpeg_ready":false})");
    EXPECT_TRUE(app.all_events().empty());
  }
  // Nothing anywhere: every command gives the not-found sentence, and nothing runs.
  TestApp none(std::nullopt);
  const std::string missing = "'yt-dlp' 엔진 파일을 찾을 수 없습니다.";
  EXPECT_EQ(
      start_download(none, none.downloads(), sending_only(), scripted_job("y", "exit 0")).error(),
      missing);
  EXPECT_EQ(get_video_info(none, "http://x").error(), missing);
  EXPECT_EQ(engine_info(none).error(), missing);
  EXPECT_EQ(update_engine(none).error(), missing);
}

TEST_F(NoSystemEngines, InformationQuery) {
  TestApp app(fake_resources("info"));
  struct Case {
    const char* script;
    const char* answer;  // the record as JSON, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"out {\"title\":\"T\",\"duration\":95,\"formats\":[{\"vcodec\":\"h264\",\"height\":720}]}",
       R"J({"title":"T","id":"","uploader":"","duration":95.0,"thumbnail":"","webpage_url":"","extractor":"","heights":[720]})J",
       true},
      {"err WARNING: x;err ERROR: Unsupported URL: y \\r;err bye;out {};exit 1",
       "ERROR: Unsupported URL: y", false},
      {"exit 1", "영상 정보를 가져오지 못했습니다.", false},
      {"exit 0",
       "정보 해석 실패: parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal",
       false},
      {"out {} x",
       "정보 해석 실패: parse error at line 1, column 4: syntax error while parsing value - "
       "invalid literal; last read: '{} x'; expected end of input",
       false},
  };
  for (const auto& c : cases) {
    auto info = get_video_info(app, std::string("script:") + c.script);
    ASSERT_EQ(info.has_value(), c.ok) << c.script;
    EXPECT_EQ(c.ok ? dump_json(*info) : info.error(), c.answer) << c.script;
  }
}

TEST_F(NoSystemEngines, VersionAndUpdate) {
  struct Case {
    const char* script;
    const char* version;
    const char* update;
  };
  const Case cases[] = {
      {"out 2023.03.04;err noise;exit 3", "2023.03.04", "2023.03.04"},
      {"exit 0", "", ""},
      {"out  line one ;out line two\\r;err ERROR: not this", "line one \nline two",
       "line one \nline two"},
      {"err \\t ERROR: Unable to write \\r;exit 1", "", "ERROR: Unable to write"},
      {"rawout \\xffv1", "\xEF\xBF\xBDv1", "\xEF\xBF\xBDv1"},
  };
  const fs::path dir = fake_resources("version");
  TestApp without_ffmpeg(dir);
  TestApp with_ffmpeg(fake_resources("version-ff", true));
  for (const auto& c : cases) {
    setenv("TOLVANE_FAKE_SCRIPT", c.script, 1);
    auto info = engine_info(without_ffmpeg);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["ytdlp_version"], c.version) << c.script;
    EXPECT_EQ((*info)["ffmpeg_ready"], false);
    EXPECT_EQ(update_engine(without_ffmpeg), c.update) << c.script;
  }
  EXPECT_EQ((*engine_info(with_ffmpeg))["ffmpeg_ready"], true);
}

TEST(Processes, ArgumentsArriveIntactAndKoreanFoldersWork) {
  // The engine found in a folder whose name holds Korean letters and an astral character.
  const fs::path base = fake_resources("args");
  const fs::path odd = base / "엔진 폴더 😀";
  fs::create_directories(odd / "binaries");
  fs::create_symlink(FAKE_ENGINE, odd / "binaries" / "yt-dlp");
  TestApp app(odd);
  auto found = engine_path(app, "yt-dlp");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (odd / "binaries" / "yt-dlp").string());

  const std::vector<std::string> args = {"",   "two words", "quote\"inside", "back\\slash\\",
                                         "-U", "한국어 😀", "*1:30-inf",     "script:args"};
  auto run = collect(*found, args, platform::ErrorOutput::pipe);
  ASSERT_TRUE(run) << run.error();
  std::string expected;
  for (const auto& a : args) expected += "ARG:" + a + "\n";
  EXPECT_EQ(run->out, expected);
  EXPECT_EQ(run->exit_code, 0);
}

TEST(Processes, ExitCodesAndSignals) {
  auto run = collect(FAKE_ENGINE, std::vector<std::string>{"script:exit 7"},
                     platform::ErrorOutput::null_device);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 7);
  EXPECT_EQ(run->err, "");

  auto started = platform::start_process(
      FAKE_ENGINE, std::vector<std::string>{"script:sleep 60000"}, platform::ErrorOutput::pipe);
  ASSERT_TRUE(started);
  started->process.terminate();
  EXPECT_EQ(started->process.wait(), 128 + SIGKILL);
  started->process.terminate();  // after the wait: ignored, and never signals a stranger

  auto missing = platform::start_process("/nonexistent/yt-dlp", {}, platform::ErrorOutput::pipe);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  // An argument with NUL inside would reach the engine cut short: it is refused, never changed.
  const std::vector<std::string> with_nul{"-P", std::string("/tmp/x\0/etc", 11)};
  auto refused = platform::start_process(FAKE_ENGINE, with_nul, platform::ErrorOutput::pipe);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Argument 2 holds a NUL character, which a command line cannot carry.");
}

TEST(Cancel, EndsTheWholeGroupAndReportsOnce) {
  TestApp app(fake_resources("cancel"));
  // The engine starts a child that shares its output pipes and would hold them for a minute.
  const fs::path pids = fake_resources("cancel-pids");
  const std::string script = "out [download] Destination: /d/part.mp4;child pidfile " +
                             (pids / "child").string() + "\\;sleep 60000;sleep 60000";
  ASSERT_TRUE(start_download(app, app.downloads(), sending_only(), scripted_job("c1", script)));
  ASSERT_TRUE(eventually([&] { return fs::exists(pids / "child"); }));
  app.downloads().cancel("c1");
  app.downloads().cancel("c1");    // the second one finds nothing
  app.downloads().cancel("none");  // an unknown id does nothing
  auto events = app.job_events("c1", std::chrono::seconds(20));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(dump_json(events.back().payload),
            R"({"id":"c1","success":false,"file":"/d/part.mp4","error":"__cancelled__"})");
  EXPECT_EQ(app.done_count("c1"), 1u);
  EXPECT_TRUE(eventually([&] {
    auto left = leftovers(FAKE_ENGINE);
    return left.running.empty() && left.zombies.empty();
  }));
  for (const auto& e : app.all_events()) EXPECT_EQ(e.payload["id"], "c1");
}

TEST(Cancel, ThousandJobsCancelledAtRandomMoments) {
  TestApp app(fake_resources("thousand"));
  const std::size_t fds_before = open_descriptors();
  std::mt19937 random(12345);
  constexpr int jobs = 1000;
  constexpr int in_flight = 16;
  std::atomic<int> failures_to_start{0};
  std::vector<std::thread> workers;
  std::atomic<int> next{0};
  for (int w = 0; w < in_flight; ++w) {
    workers.emplace_back([&, seed = random()] {
      std::mt19937 r(seed);
      while (true) {
        const int i = next++;
        if (i >= jobs) return;
        const std::string id = "job-" + std::to_string(i);
        // Some end on their own before the cancel, some are cancelled mid-way, some at once.
        const char* scripts[] = {"exit 0", "out PROG|1|2|NA|NA|NA;sleep 5;exit 1",
                                 "out PROG|1|2|NA|NA|NA;sleep 200;out PROG|2|2|NA|NA|NA",
                                 "child sleep 300;sleep 300"};
        const unsigned pick = r() % 4;
        if (!start_download(app, app.downloads(), sending_only(),
                            scripted_job(id, scripts[pick]))) {
          ++failures_to_start;
          continue;
        }
        // Under a sanitizer or a loaded machine even "exit 0" can outlast every random moment;
        // some jobs are cancelled only once they have ended, so that both outcomes always occur.
        if (pick == 0 && r() % 4 == 0) app.job_events(id);
        std::this_thread::sleep_for(std::chrono::microseconds(r() % 8000));
        app.downloads().cancel(id);
        if (r() % 8 == 0) app.downloads().cancel(id);
        app.job_events(id);
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures_to_start, 0);

  std::map<std::string, int> done;
  int cancelled = 0;
  for (const auto& e : app.all_events()) {
    if (e.name != "dl:done") continue;
    ++done[e.payload["id"].get<std::string>()];
    cancelled += e.payload["error"] == "__cancelled__";
  }
  EXPECT_EQ(done.size(), static_cast<std::size_t>(jobs));
  for (const auto& [id, count] : done) EXPECT_EQ(count, 1) << id;
  EXPECT_GT(cancelled, 0);
  EXPECT_LT(cancelled, jobs);  // the random moments do hit both outcomes

  EXPECT_TRUE(eventually([&] {
    auto left = leftovers(FAKE_ENGINE);
    return left.running.empty() && left.zombies.empty();
  })) << "engine processes left behind";
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= fds_before; }))
      << open_descriptors() << " descriptors open, " << fds_before << " before";
}

}  // namespace
}  // namespace tolvane::engine
