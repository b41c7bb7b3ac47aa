// The managed folder's files and the one-install gate: replacing an engine (also by moving a
// running one aside, as Windows needs), the manifest, leftovers, which copies update themselves,
// the system's hash, and a second install refused while one runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>

#include "app/commands.h"
#include "engine/engines.h"
#include "engine/managed.h"
#include "engine_test_support.h"
#include "platform/sha256.h"

namespace tolvane::engine {
namespace {

namespace fs = std::filesystem;

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tolvane-managed-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

TEST_F(Folder, ReplacingInPlaceAndByMovingAside) {
  for (const bool aside : {false, true}) {
    SCOPED_TRACE(aside ? "moving aside" : "in place");
    write(dir_ / ".new", "new");
    write(dir_ / "yt-dlp", "old");
    ASSERT_TRUE(replace_engine_file(dir_ / ".new", dir_ / "yt-dlp", aside).has_value());
    EXPECT_EQ(read(dir_ / "yt-dlp"), "new");
    EXPECT_FALSE(fs::exists(dir_ / ".new"));
    EXPECT_FALSE(fs::exists(dir_ / "yt-dlp.old"));
  }
  // A .old that cannot be removed (still running, on Windows) is left for later under a new name.
  fs::create_directories(dir_ / "yt-dlp.old" / "busy");
  write(dir_ / ".new", "newer");
  ASSERT_TRUE(replace_engine_file(dir_ / ".new", dir_ / "yt-dlp", true).has_value());
  EXPECT_EQ(read(dir_ / "yt-dlp"), "newer");
  // Nothing to put in place: the engine stays as it was.
  EXPECT_FALSE(replace_engine_file(dir_ / ".missing", dir_ / "yt-dlp", true).has_value());
  EXPECT_EQ(read(dir_ / "yt-dlp"), "newer");
  EXPECT_FALSE(replace_engine_file(dir_ / ".missing", dir_ / "yt-dlp", false).has_value());
  EXPECT_EQ(read(dir_ / "yt-dlp"), "newer");
}

TEST_F(Folder, LeftoversAndManifest) {
  for (const char* name : {".yt-dlp_linux.download", ".deno.new", "yt-dlp.old", "ffmpeg.exe.old-3",
                           ".engines.json.tmp", "yt-dlp", "deno", "engines.json", "notes.old-x"})
    write(dir_ / name, "x");
  remove_leftovers(dir_);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"deno", "engines.json", "notes.old-x", "yt-dlp"}));

  write(dir_ / "engines.json", "{not json");
  EXPECT_EQ(read_manifest(dir_), Json::object());
  Json manifest = {
      {"yt-dlp", {{"version", "2026.12.01"}, {"asset", "yt-dlp_linux"}, {"sha256", "ab"}}}};
  ASSERT_TRUE(write_manifest(dir_, manifest).has_value());
  EXPECT_EQ(read_manifest(dir_), manifest);
  EXPECT_FALSE(fs::exists(dir_ / ".engines.json.tmp"));
  EXPECT_FALSE(write_manifest(dir_ / "missing", manifest).has_value());
}

TEST_F(Folder, WhichCopiesUpdateThemselves) {
  write(dir_ / "script", "#!/usr/bin/python3\nfrom yt_dlp import main\n");
  write(dir_ / "zipapp",
        std::string("#!/usr/bin/env python3\nPK\x03\x04...PK\x05\x06", 34) + std::string(18, '\0'));
  write(dir_ / "binary",
        "\x7f"
        "ELF...");
  EXPECT_FALSE(self_updatable((dir_ / "script").string()));
  EXPECT_TRUE(self_updatable((dir_ / "zipapp").string()));
  EXPECT_TRUE(self_updatable((dir_ / "binary").string()));
  EXPECT_FALSE(self_updatable((dir_ / "missing").string()));
  if (::geteuid() != 0) {  // the superuser writes anywhere
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(self_updatable((dir_ / "binary").string()));
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
  }
}

TEST(SystemHash, KnownDigests) {
  platform::Sha256 empty;
  EXPECT_EQ(empty.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  platform::Sha256 pieces;
  pieces.update(std::string_view("a"));
  pieces.update(std::string_view("bc"));
  EXPECT_EQ(pieces.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Folder, ASecondInstallIsRefusedWhileOneRuns) {
  // A package manager's launcher as the engine: update_engine takes the managed route.
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  write(dir_ / "yt-dlp", "#!/bin/sh\necho 2023.03.04\n");
  fs::permissions(dir_ / "yt-dlp", fs::perms::owner_all);
  testing::TestApp app(dir_);
  auto call = [&](std::string command, Json args) {
    std::promise<std::pair<bool, Json>> answered;
    shell::Request request{std::move(command), std::move(args),
                           shell::Answer([&](bool ok, Json value) {
                             answered.set_value({ok, std::move(value)});
                           })};
    EXPECT_TRUE(app::dispatch(app, request));
    return answered.get_future().get();
  };

  ASSERT_TRUE(install_gate().begin());
  for (const char* command : {"install_engines", "update_engine"}) {
    const auto [ok, value] = call(command, Json::object());
    EXPECT_FALSE(ok) << command;
    EXPECT_EQ(value, "Engines are already being installed.") << command;
  }
  EXPECT_EQ(call("cancel_install", Json::object()), std::make_pair(true, Json(nullptr)));
  EXPECT_TRUE(install_gate().cancelled());
  install_gate().finish();

  // Free again: the install runs (and fails at once: the release address is refused) and ends
  // with exactly one engines:done.
  ::setenv("TOLVANE_RELEASES", "http://localhost:1", 1);
  const auto [ok, value] = call("install_engines", Json{{"engines", {"yt-dlp"}}});
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, (Json{{"engines", {"yt-dlp"}}}));
  ASSERT_TRUE(app.wait_until([](const std::vector<testing::Event>& events) {
    return std::ranges::any_of(events, [](const auto& e) { return e.name == "engines:done"; });
  }));
  const auto events = app.all_events();
  const auto& done = events.back();
  EXPECT_EQ(done.name, "engines:done");
  EXPECT_EQ(done.payload["ok"], false);
  EXPECT_EQ(done.payload["results"][0]["outcome"], "failed");
  EXPECT_NE(done.payload["results"][0]["error"].get<std::string>().find("TOLVANE_RELEASES"),
            std::string::npos);
  ::unsetenv("TOLVANE_RELEASES");
  EXPECT_TRUE(install_gate().begin());
  install_gate().finish();
}

}  // namespace
}  // namespace tolvane::engine
