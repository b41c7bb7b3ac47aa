// Installing and updating the managed engines on Windows, through the companion as a user's
// script would: yt-dlp.exe, the deno zip and the ffmpeg zip from the local release server (the
// Windows build of the fake engine stands in for each program), the engines' folder first in an
// engine's PATH, and an update while the old yt-dlp.exe is still running. Run by
// release_fixture.py, which makes the releases and serves them.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "cli_run.h"
#include "platform/process.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::path_from_utf8;
using test::built;
using test::CliRun;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path releases() { return built(env("TOLVANE_TEST_FIXTURES")) / "releases"; }
fs::path ytdlp_asset(const char* tag) {
  return releases() / "yt-dlp" / "yt-dlp" / tag / "yt-dlp.exe";
}

void set_latest_ytdlp(const char* tag) {
  std::ofstream(releases() / "yt-dlp" / "yt-dlp" / "latest", std::ios::trunc) << tag << "\n";
}

// Waits, with a generous deadline, for path to exist.
bool appears(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class ManagedEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("TOLVANE_RELEASES").empty()) << "run through release_fixture.py";
    root_ =
        fs::temp_directory_path() / ("tolvane-engines-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "app");
    fs::create_directories(root_ / "local");
    // The companion alone in its folder: no engine beside it, so the managed ones are all there is.
    fs::copy_file(built(TOLVANE_CLI), root_ / "app" / "tolvane-cli.exe");
    SetEnvironmentVariableW(L"LOCALAPPDATA", (root_ / "local").c_str());
    engines_ = root_ / "local" / "Tolvane" / "engines";
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TOLVANE_FAKE_SCRIPT", nullptr);
    set_latest_ytdlp("2026.01.01");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  CliRun cli(std::vector<std::string> args) {
    return test::run_cli(root_ / "app" / "tolvane-cli.exe", args);
  }

  // Installs and gives the engines:done payload, after checking the answer and the events.
  Json install(const std::string& args) {
    const CliRun run = cli({"install_engines", args});
    EXPECT_GE(run.lines.size(), 2u);
    if (run.lines.size() < 2) return Json::object();
    const Json& done = run.lines.back();
    EXPECT_EQ(done["event"], "engines:done");
    std::set<std::string> phases;
    for (std::size_t i = 1; i + 1 < run.lines.size(); ++i) {
      EXPECT_EQ(run.lines[i]["event"], "engines:progress") << run.lines[i].dump();
      phases.insert(run.lines[i]["payload"]["phase"].get<std::string>());
    }
    EXPECT_EQ(run.exit_code, done["payload"]["ok"] == true ? 0 : 1);
    bool placed = false;
    for (const Json& result : done["payload"]["results"])
      placed = placed || result["outcome"] == "installed" || result["outcome"] == "updated";
    if (placed) {
      EXPECT_EQ(phases,
                (std::set<std::string>{"checking", "downloading", "verifying", "installing"}));
    }
    return done["payload"];
  }

  // The folder's files, without the manifest.
  std::set<std::string> engine_files() const {
    std::set<std::string> names;
    if (fs::exists(engines_))
      for (const auto& entry : fs::directory_iterator(engines_))
        if (entry.path().filename() != "engines.json" && entry.path().filename() != "install.lock")
          names.insert(platform::path_to_utf8(entry.path().filename()));
    return names;
  }

  Json manifest() const { return Json::parse(read_file(engines_ / "engines.json")); }
  void write_manifest(const Json& manifest) const {
    std::ofstream(engines_ / "engines.json", std::ios::trunc) << manifest.dump();
  }

  fs::path root_;
  fs::path engines_;
};

// Two companions installing at once: while one holds the install lock (LockFileEx) downloading,
// the other is refused at once; the first goes on to put the verified engine in place.
TEST_F(ManagedEngines, ASecondInstallIsRefusedWhileAnotherProcessInstalls) {
  const std::string base = env("TOLVANE_RELEASES");
  SetEnvironmentVariableW(L"TOLVANE_RELEASES",
                          path_from_utf8(base + "/fault/slow:yt-dlp.exe").c_str());
  const std::vector<std::string> args{"install_engines", R"({"engines":["yt-dlp"]})"};
  auto first = platform::start_process(root_ / "app" / "tolvane-cli.exe", args,
                                       platform::ErrorOutput::null_device);
  ASSERT_TRUE(first) << first.error();
  // Up to the first downloading event: the first install holds the lock from then on.
  std::string out;
  char buffer[4096];
  while (out.find("\"downloading\"") == std::string::npos) {
    const auto n = first->out->read(buffer);
    ASSERT_TRUE(n && *n > 0) << "the first install ended before it downloaded: " << out;
    out.append(buffer, *n);
  }
  const CliRun second = cli({"install_engines", R"({"engines":["deno"]})"});
  EXPECT_EQ(second.exit_code, 1);
  ASSERT_EQ(second.lines.size(), 1u);
  EXPECT_EQ(second.lines[0], "Engines are already being installed.");
  out += test::read_all(*first->out);
  EXPECT_EQ(first->process.wait().value_or(-1), 0) << out;
  SetEnvironmentVariableW(L"TOLVANE_RELEASES", path_from_utf8(base).c_str());
  EXPECT_TRUE(read_file(engines_ / "yt-dlp.exe") == read_file(ytdlp_asset("2026.01.01")));
  EXPECT_EQ(manifest()["yt-dlp"]["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(engine_files(), std::set<std::string>{"yt-dlp.exe"});
}

// ffmpeg's release is rebuilt daily under one tag with a new zip: the installed build is kept for
// 30 days from its install (or until renew), its release missing for a while is told as such, and
// ffmpeg.exe and ffprobe.exe are replaced together or not at all.
TEST_F(ManagedEngines, FfmpegKeepsItsBuildForThirtyDaysAndReplacesItsPairWhole) {
  ASSERT_EQ(install(R"({"engines":["ffmpeg"]})")["ok"], true);
  // A day later the release holds another zip: the build installed today is kept.
  Json kept = manifest();
  kept["ffmpeg"]["sha256"] = std::string(64, '0');
  write_manifest(kept);
  Json done = install(R"({"engines":["ffmpeg"]})");
  EXPECT_EQ(done["results"][0]["outcome"], "up_to_date") << done.dump();
  // Forty days later it is replaced.
  kept["ffmpeg"]["installed"] = "2000-01-01";
  write_manifest(kept);
  done = install(R"({"engines":["ffmpeg"]})");
  EXPECT_EQ(done["results"][0]["outcome"], "updated") << done.dump();
  EXPECT_NE(manifest()["ffmpeg"]["installed"], "2000-01-01");
  // Asked for, it is replaced however young.
  kept = manifest();
  kept["ffmpeg"]["sha256"] = std::string(64, '0');
  write_manifest(kept);
  done = install(R"({"engines":["ffmpeg"],"renew":true})");
  EXPECT_EQ(done["results"][0]["outcome"], "updated") << done.dump();

  // The release missing (its daily rebuild) for longer than one retry.
  const std::string base = env("TOLVANE_RELEASES");
  SetEnvironmentVariableW(L"TOLVANE_RELEASES",
                          path_from_utf8(base + "/fault/status404:checksums.sha256").c_str());
  done = install(R"({"engines":["ffmpeg"],"renew":true})");
  SetEnvironmentVariableW(L"TOLVANE_RELEASES", path_from_utf8(base).c_str());
  EXPECT_EQ(done["results"][0]["error"],
            "ffmpeg's release is being rebuilt; try again in a few minutes.");

  // ffprobe.exe cannot be moved aside (held open without sharing its deletion): ffmpeg.exe,
  // already moved, is put back, and both stay the old ones.
  std::ofstream(engines_ / "ffmpeg.exe", std::ios::binary | std::ios::trunc) << "old ffmpeg";
  const std::string old_probe = read_file(engines_ / "ffprobe.exe");
  write_manifest(kept);
  const HANDLE held = CreateFileW((engines_ / "ffprobe.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  done = install(R"({"engines":["ffmpeg"],"renew":true})");
  CloseHandle(held);
  EXPECT_EQ(done["results"][0]["outcome"], "failed") << done.dump();
  EXPECT_EQ(read_file(engines_ / "ffmpeg.exe"), "old ffmpeg");
  EXPECT_TRUE(read_file(engines_ / "ffprobe.exe") == old_probe);
  EXPECT_EQ(engine_files(), (std::set<std::string>{"ffmpeg.exe", "ffprobe.exe"}));
}

// An install stopped between moving an engine aside and putting the new one in left only the
// .old: the next install puts it back instead of removing it.
TEST_F(ManagedEngines, AnEngineLeftMovedAsideIsPutBack) {
  ASSERT_EQ(install(R"({"engines":["ffmpeg"]})")["ok"], true);
  const std::string ffmpeg = read_file(engines_ / "ffmpeg.exe");
  fs::rename(engines_ / "ffmpeg.exe", engines_ / "ffmpeg.exe.old");
  ASSERT_EQ(install(R"({"engines":["yt-dlp"]})")["ok"], true);
  EXPECT_EQ(engine_files(), (std::set<std::string>{"ffmpeg.exe", "ffprobe.exe", "yt-dlp.exe"}));
  EXPECT_TRUE(read_file(engines_ / "ffmpeg.exe") == ffmpeg);
}

TEST_F(ManagedEngines, InstallsAllThreeAndRunsEnginesWithTheirFolderFirstInPath) {
  const CliRun before = cli({"engines_status"});
  ASSERT_EQ(before.lines.size(), 1u);
  for (const Json& entry : before.lines[0]["engines"])
    EXPECT_EQ(entry["found"], false) << entry.dump();

  const Json done = install("{}");
  EXPECT_EQ(done["ok"], true) << done.dump();
  ASSERT_EQ(done["results"].size(), 3u);
  for (const Json& result : done["results"])
    EXPECT_EQ(result["outcome"], "installed") << result.dump();

  // Exactly the verified assets, and nothing left over from the install.
  const std::string engine = read_file(built(FAKE_ENGINE));
  EXPECT_EQ(engine_files(),
            (std::set<std::string>{"yt-dlp.exe", "deno.exe", "ffmpeg.exe", "ffprobe.exe"}));
  EXPECT_TRUE(read_file(engines_ / "yt-dlp.exe") == read_file(ytdlp_asset("2026.01.01")));
  EXPECT_TRUE(read_file(engines_ / "deno.exe") == engine);
  EXPECT_TRUE(read_file(engines_ / "ffmpeg.exe") == engine);
  EXPECT_TRUE(read_file(engines_ / "ffprobe.exe") == engine + "probe\n");
  const Json manifest = Json::parse(read_file(engines_ / "engines.json"));
  for (const char* name : {"yt-dlp", "deno", "ffmpeg"})
    EXPECT_TRUE(manifest.contains(name)) << name;

  const CliRun after = cli({"engines_status"});
  ASSERT_EQ(after.lines.size(), 1u);
  EXPECT_TRUE(
      fs::equivalent(path_from_utf8(after.lines[0]["folder"].get<std::string>()), engines_));
  for (const Json& entry : after.lines[0]["engines"]) {
    SCOPED_TRACE(entry.dump());
    EXPECT_EQ(entry["found"], true);
    EXPECT_EQ(entry["source"], "managed");
    EXPECT_EQ(entry["managed"], true);
    EXPECT_EQ(entry["updatable"], true);
    EXPECT_TRUE(
        fs::equivalent(path_from_utf8(entry["path"].get<std::string>()).parent_path(), engines_));
  }

  // The engine the app runs finds deno in its PATH before anything else.
  const fs::path seen = root_ / "path.txt";
  SetEnvironmentVariableW(
      L"TOLVANE_FAKE_SCRIPT",
      path_from_utf8("env PATH " + seen.generic_string() + ";out 2026.01.01").c_str());
  const CliRun info = cli({"engine_info"});
  EXPECT_EQ(info.exit_code, 0);
  std::string path = read_file(seen);
  ASSERT_FALSE(path.empty());
  path = path.substr(0, path.find_first_of(";\n"));
  EXPECT_TRUE(fs::equivalent(path_from_utf8(path), engines_)) << path;
}

TEST_F(ManagedEngines, ARunningYtDlpIsMovedAsideAndFinishesWhileTheNewOneTakesItsPlace) {
  ASSERT_EQ(install(R"({"engines":["yt-dlp"]})")["ok"], true);

  // The managed engine, busy as in a download until told to finish.
  const fs::path pidfile = root_ / "running.pid";
  const fs::path go = root_ / "go";
  const std::vector<std::string> args{"script:pidfile " + pidfile.generic_string() + ";waitfile " +
                                      go.generic_string() + ";out finished"};
  auto running =
      platform::start_process(engines_ / "yt-dlp.exe", args, platform::ErrorOutput::null_device);
  ASSERT_TRUE(running) << running.error();
  ASSERT_TRUE(appears(pidfile));

  set_latest_ytdlp("2026.02.01");
  const Json done = install(R"({"engines":["yt-dlp"]})");
  std::ofstream(go) << "go\n";
  const std::string out = test::read_all(*running->out);
  EXPECT_EQ(running->process.wait().value_or(-1), 0);
  EXPECT_EQ(out, "finished\n");

  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["results"][0]["outcome"], "updated");
  EXPECT_EQ(done["results"][0]["version"], "2026.02.01");
  EXPECT_TRUE(read_file(engines_ / "yt-dlp.exe") == read_file(ytdlp_asset("2026.02.01")));

  // What was moved aside goes at the next install, now that nothing runs it.
  set_latest_ytdlp("2026.01.01");
  ASSERT_EQ(install(R"({"engines":["yt-dlp"]})")["ok"], true);
  EXPECT_EQ(engine_files(), std::set<std::string>{"yt-dlp.exe"});
  EXPECT_TRUE(read_file(engines_ / "yt-dlp.exe") == read_file(ytdlp_asset("2026.01.01")));
}

// What WinHTTP sees of a broken transfer or a refused hop, and a release whose signature is missing
// or no longer fits its checksum list, end the install with a clear error, and leave the engine in
// place untouched and no temporary file behind.
TEST_F(ManagedEngines, AFailedUpdateLeavesTheInstalledEngineAsItWas) {
  ASSERT_EQ(install(R"({"engines":["yt-dlp"]})")["ok"], true);
  const std::string installed = read_file(engines_ / "yt-dlp.exe");
  const std::string base = env("TOLVANE_RELEASES");
  struct Case {
    const char* fault;  // empty: none
    const char* tag;
    const char* says;
  } cases[] = {
      {"truncate:yt-dlp.exe", "2026.02.01",
       "Could not fetch yt-dlp.exe. The connection to 127.0.0.1 "},
      {"status500:yt-dlp.exe", "2026.02.01", "The release site answered 500 for yt-dlp.exe."},
      {"http-redirect:yt-dlp.exe", "2026.02.01", "Refused to fetch http://localhost:"},
      {"status404:SHA2-256SUMS.sig", "2026.02.01",
       "The release site has no SHA2-256SUMS.sig (404). Without that signature, yt-dlp's checksums "
       "cannot be trusted."},
      {"", "2026.03.01",
       "SHA2-256SUMS.sig was refused: it is not a valid signature of SHA2-256SUMS by the key in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string fault = *c.fault ? "/fault/" + std::string(c.fault) : "";
    SetEnvironmentVariableW(L"TOLVANE_RELEASES", path_from_utf8(base + fault).c_str());
    set_latest_ytdlp(c.tag);
    const Json done = install(R"({"engines":["yt-dlp"]})");
    EXPECT_EQ(done["ok"], false);
    ASSERT_EQ(done["results"].size(), 1u);
    EXPECT_EQ(done["results"][0]["outcome"], "failed");
    const std::string error = done["results"][0]["error"].is_string()
                                  ? done["results"][0]["error"].get<std::string>()
                                  : std::string();
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(engine_files(), std::set<std::string>{"yt-dlp.exe"});
    EXPECT_TRUE(read_file(engines_ / "yt-dlp.exe") == installed);
  }
  SetEnvironmentVariableW(L"TOLVANE_RELEASES", path_from_utf8(base).c_str());
}

}  // namespace
}  // namespace tolvane
