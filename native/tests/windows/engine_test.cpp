// The engine search and a whole download as an installed copy runs them: the companion in a folder
// whose name needs quoting and more than one code page, the engine in its binaries folder beside
// it, the media tool beside the program itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base/json.h"
#include "cli_run.h"
#include "executables.h"
#include "platform/process.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;

using test::built;
using test::CliRun;

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / path_from_utf8("tolvane \xEC\x95\xB1 \xF0\x9F\x8E\xAC");
    fs::remove_all(dir_);
    fs::create_directories(dir_ / L"binaries");
    fs::copy_file(built(TOLVANE_CLI), dir_ / L"tolvane-cli.exe");
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TOLVANE_FAKE_SCRIPT", nullptr);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  void place_engine(const fs::path& where) { fs::copy_file(built(FAKE_ENGINE), where); }

  // Runs the companion; the engine it starts inherits the script through the environment (which
  // the engine reads in its ANSI code page: other letters go in as \xHH escapes).
  CliRun cli(std::vector<std::string> args, const std::string& script = {}) {
    SetEnvironmentVariableW(L"TOLVANE_FAKE_SCRIPT",
                            script.empty() ? nullptr : path_from_utf8(script).c_str());
    return test::run_cli(dir_ / L"tolvane-cli.exe", args);
  }

  fs::path dir_;
};

TEST_F(Installed, FindsTheEngineInItsBinariesFolderAndTheMediaToolBesideTheProgram) {
  place_engine(dir_ / L"binaries" / L"yt-dlp.exe");
  place_engine(dir_ / L"ffmpeg.exe");
  const CliRun run = cli({"engine_info"});
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], Json::parse(R"({"ytdlp_version":"2023.03.04","ffmpeg_ready":true})"));
}

TEST_F(Installed, ADownloadReportsItsProgressAndItsEnd) {
  place_engine(dir_ / L"yt-dlp.exe");
  const std::string options = R"({"options":{"id":"job-1","url":"https://example.com/v",
      "output_dir":"C:/\uD55C \uD83C\uDFAC","mode":"video","quality":"best","format":"mp4",
      "subtitles":false,"embed_thumbnail":false,"playlist":false,"section_start":null,
      "section_end":null}})";
  // Lines ending in CR LF, as a Windows program writes them.
  const CliRun run = cli({"start_download", options},
                         "rawout PROG|1048576|NA|4194304|524288.5|6\\r\\n;"
                         "rawout [download] Destination: C:/\\xED\\x95\\x9C/v.f137.mp4\\r\\n;"
                         "rawout [Merger] Merging formats into \"C:/\\xED\\x95\\x9C/v.mp4\"\\r\\n;"
                         "exit 0");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 4u);
  EXPECT_EQ(run.lines[0], Json(nullptr));
  EXPECT_EQ(run.lines[1]["event"], "dl:progress");
  EXPECT_EQ(run.lines[1]["payload"]["percent"], 25.0);
  EXPECT_EQ(run.lines[1]["payload"]["total"], 4194304.0);
  EXPECT_EQ(run.lines[2]["payload"]["message"], "merging");
  EXPECT_EQ(run.lines[3]["event"], "dl:done");
  EXPECT_EQ(run.lines[3]["payload"],
            Json::parse(R"({"id":"job-1","success":true,"file":"C:/\uD55C/v.mp4","error":""})"));
}

TEST_F(Installed, AFailedDownloadCarriesTheEnginesErrorLine) {
  place_engine(dir_ / L"binaries" / L"yt-dlp.exe");
  const std::string options = R"({"options":{"id":"job-2","url":"https://example.com/v",
      "output_dir":"C:/out","mode":"audio","quality":"best","format":"mp3","subtitles":false,
      "embed_thumbnail":false,"playlist":false,"section_start":null,"section_end":null}})";
  const CliRun run = cli({"start_download", options},
                         "rawerr   ERROR: [generic] Unsupported URL\\r\\n;"
                         "rawerr WARNING: none\\r\\n;exit 1");
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[1]["payload"]["error"], "ERROR: [generic] Unsupported URL");
  EXPECT_EQ(run.lines[1]["payload"]["success"], false);
}

TEST_F(Installed, AnEngineThatIsAFolderIsFoundButCannotStart) {
  fs::create_directories(dir_ / L"binaries" / L"yt-dlp.exe");
  const CliRun run = cli({"get_video_info", R"({"url":"https://example.com/v"})"});
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  ASSERT_TRUE(run.lines[0].is_string());
  EXPECT_TRUE(run.lines[0].get<std::string>().starts_with("엔진 실행 실패: "))
      << run.lines[0].get<std::string>();
}

TEST_F(Installed, NoEngineAnywhere) {
  const CliRun run = cli({"get_video_info", R"({"url":"https://example.com/v"})"});
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], Json("'yt-dlp.exe' 엔진 파일을 찾을 수 없습니다."));
}

TEST_F(Installed, AChildLeftHoldingThePipesNeitherDelaysTheEndNorOutlivesTheJob) {
  place_engine(dir_ / L"yt-dlp.exe");
  // In a folder of plain letters: the script reaches the engine in its ANSI code page.
  const fs::path pidfile = fs::temp_directory_path() / L"tolvane-child.pid";
  fs::remove(pidfile);
  const std::string options = R"({"options":{"id":"job-3","url":"https://example.com/v",
      "output_dir":"C:/out","mode":"video","quality":"best","format":"mp4","subtitles":false,
      "embed_thumbnail":false,"playlist":false,"section_start":null,"section_end":null}})";
  const std::string script_path = platform::path_to_utf8(fs::path(pidfile.generic_wstring()));
  // The child waits for a file nobody writes: it never ends by itself, so the job can only end
  // with the engine.
  const std::string never = platform::path_to_utf8(
      fs::path((fs::temp_directory_path() / L"tolvane-never").generic_wstring()));
  const CliRun run =
      cli({"start_download", options}, "child pidfile " + script_path + "\\;waitfile " + never +
                                           ";"
                                           "waitfile " +
                                           script_path + ";out PROG|1|2|NA|NA|NA;exit 0");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[2]["payload"]["success"], true);
  int pid = 0;
  std::ifstream(pidfile) >> pid;
  ASSERT_GT(pid, 0);
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (child) {
    EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0) << "the child outlived its job";
    CloseHandle(child);
  }
  fs::remove(pidfile);
}

}  // namespace
}  // namespace tolvane
