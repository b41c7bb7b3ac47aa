// The managed folder's files and the one-install gate: replacing an engine (also by moving a
// running one aside, as Windows needs), the manifest, leftovers, which copies update themselves,
// the system's hash, and a second install refused while one runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>

#include "app/commands.h"
#include "engine/install/engines.h"
#include "engine/install/managed_folder.h"
#include "engine/version.h"
#include "engine_test_support.h"
#include "platform/sha256.h"

namespace tolvane::engine {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own and removes it afterwards, so that tests can list the
// folder and compare the whole result.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs that run side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("tolvane-managed-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of the same name, and its files would spoil the
    // listings.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const fs::path& path, std::string_view text) {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the next call looks at it.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty text, not as an error.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

TEST_F(Folder, ReplacingInPlaceAndByMovingAside) {
  // Both ways must end alike: the new text under the engine's name, and neither the new file's own
  // name nor a .old left over.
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
  // yt-dlp.old is now a folder with something in it, which a plain remove refuses. The replacement
  // must still succeed.
  write(dir_ / ".new", "newer");
  ASSERT_TRUE(replace_engine_file(dir_ / ".new", dir_ / "yt-dlp", true).has_value());
  EXPECT_EQ(read(dir_ / "yt-dlp"), "newer");
  // Nothing to put in place: the engine stays as it was.
  EXPECT_FALSE(replace_engine_file(dir_ / ".missing", dir_ / "yt-dlp", true).has_value());
  EXPECT_EQ(read(dir_ / "yt-dlp"), "newer");
  EXPECT_FALSE(replace_engine_file(dir_ / ".missing", dir_ / "yt-dlp", false).has_value());
  EXPECT_EQ(read(dir_ / "yt-dlp"), "newer");
}

TEST_F(Folder, APairIsReplacedWholeOrNotAtAll) {
  for (const bool aside : {false, true}) {
    SCOPED_TRACE(aside ? "moving aside" : "in place");
    write(dir_ / "ffmpeg.exe", "old ffmpeg");
    write(dir_ / "ffprobe.exe", "old ffprobe");
    write(dir_ / ".ffmpeg.new", "new ffmpeg");
    // Reports only success. Calling it twice with the same paths works because the first call must
    // leave .ffmpeg.new where it was.
    const auto replace_pair = [&] {
      return replace_engine_files({{dir_ / ".ffmpeg.new", dir_ / "ffmpeg.exe"},
                                   {dir_ / ".ffprobe.new", dir_ / "ffprobe.exe"}},
                                  aside)
          .has_value();
    };
    // The second file is missing: the first, already renamed in, goes back.
    EXPECT_FALSE(replace_pair());
    EXPECT_EQ(read(dir_ / "ffmpeg.exe"), "old ffmpeg");
    EXPECT_EQ(read(dir_ / "ffprobe.exe"), "old ffprobe");
    // The new file also gets its own name back, so the retry below only has to add the missing
    // .ffprobe.new.
    EXPECT_EQ(read(dir_ / ".ffmpeg.new"), "new ffmpeg");

    write(dir_ / ".ffprobe.new", "new ffprobe");
    ASSERT_TRUE(replace_pair());
    EXPECT_EQ(read(dir_ / "ffmpeg.exe"), "new ffmpeg");
    EXPECT_EQ(read(dir_ / "ffprobe.exe"), "new ffprobe");
    std::vector<std::string> left;
    // The full listing also rules out .new and .old files under names the test does not know.
    // Folder order is unspecified, hence the sort.
    for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"ffmpeg.exe", "ffprobe.exe"}));
  }
}

TEST_F(Folder, TemporaryFilesAreNewAndTheirOwn) {
  // This takes the plain name beforehand, so create_temporary has to choose another one and must
  // not empty or reuse the file.
  write(dir_ / ".yt-dlp_linux.download", "another install's");
  const auto first = create_temporary(dir_, "yt-dlp_linux", Temporary::download);
  const auto second = create_temporary(dir_, "yt-dlp_linux", Temporary::download);
  const auto unpacked = create_temporary(dir_, "deno", Temporary::unpacked);
  ASSERT_TRUE(first && second && unpacked);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read(*first), "");
  EXPECT_EQ(read(dir_ / ".yt-dlp_linux.download"), "another install's");
  EXPECT_TRUE(first->filename().string().ends_with(".download"));
  EXPECT_TRUE(unpacked->filename().string().ends_with(".new"));
  // A folder that does not exist is an error and is not created on the way.
  EXPECT_FALSE(create_temporary(dir_ / "missing", "deno", Temporary::unpacked).has_value());
  // All of them are what a later install clears away.
  remove_leftovers(dir_);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Folder, LeftoversAndManifest) {
  // Each file holds its own name as its text, so after the renames the text tells which file ended
  // up where.
  for (const char* name : {".yt-dlp_linux.download", ".deno.new", "yt-dlp.old", "ffprobe.exe.old",
                           "ffmpeg.exe.old-3", ".engines.json.tmp", "engines.json.tmp-41", "yt-dlp",
                           "deno", "engines.json", "notes.old-x", "install.lock"})
    write(dir_ / name, name);
  // Of the twelve files seven remain. The downloads, .new and tmp files go, and so does
  // yt-dlp.old, because yt-dlp is there. ffprobe.exe.old and ffmpeg.exe.old-3 have no engine
  // beside them and get their names back. notes.old-x, with a letter where the other has a number,
  // is left alone, as is the lock file.
  remove_leftovers(dir_);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
  std::ranges::sort(left);
  // An engine moved aside by an install that never put its new one in place is put back.
  EXPECT_EQ(left, (std::vector<std::string>{"deno", "engines.json", "ffmpeg.exe", "ffprobe.exe",
                                            "install.lock", "notes.old-x", "yt-dlp"}));
  // The engine in place wins: had yt-dlp.old been moved over it, the text would be "yt-dlp.old".
  EXPECT_EQ(read(dir_ / "yt-dlp"), "yt-dlp");
  EXPECT_EQ(read(dir_ / "ffmpeg.exe"), "ffmpeg.exe.old-3");
  EXPECT_EQ(read(dir_ / "ffprobe.exe"), "ffprobe.exe.old");

  write(dir_ / "engines.json", "{not json");
  // A damaged manifest counts as an empty one, so it cannot block an install.
  EXPECT_EQ(read_manifest(dir_), Json::object());
  Json manifest = {
      {"yt-dlp", {{"version", "2026.12.01"}, {"asset", "yt-dlp_linux"}, {"sha256", "ab"}}}};
  ASSERT_TRUE(write_manifest(dir_, manifest).has_value());
  EXPECT_EQ(read_manifest(dir_), manifest);
  EXPECT_FALSE(write_manifest(dir_ / "missing", manifest).has_value());
  // Text that is not UTF-8 (a tag, say) never stops the manifest being written.
  manifest["deno"] = {{"version", "2.\xff"}};
  ASSERT_TRUE(write_manifest(dir_, manifest).has_value());
  // The lone byte FF comes back as U+FFFD, the replacement character, which is EF BF BD in UTF-8.
  EXPECT_EQ(read_manifest(dir_)["deno"]["version"], "2.\xef\xbf\xbd");
  left.clear();
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
  // Neither the successful writes nor the failed one may leave a temporary file here.
  EXPECT_EQ(std::ranges::count_if(left, [](const auto& n) { return n.find("tmp") != n.npos; }), 0);
}

TEST_F(Folder, WhichCopiesUpdateThemselves) {
  // A text script that only imports yt_dlp is a launcher for a package installed elsewhere, so it
  // has no program of its own to replace.
  write(dir_ / "script", "#!/usr/bin/python3\nfrom yt_dlp import main\n");
  // The length 34 is 23 bytes of first line, 4 of zip signature, 3 dots and 4 of end signature.
  // With the 18 zero bytes the end record has its full 22 bytes, which makes this a script with a
  // zip archive behind it.
  write(dir_ / "zipapp",
        std::string("#!/usr/bin/env python3\nPK\x03\x04...PK\x05\x06", 34) + std::string(18, '\0'));
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the escape.
  write(dir_ / "binary",
        "\x7f"
        "ELF...");
  EXPECT_FALSE(self_updatable((dir_ / "script").string()));
  EXPECT_TRUE(self_updatable((dir_ / "zipapp").string()));
  EXPECT_TRUE(self_updatable((dir_ / "binary").string()));
  EXPECT_FALSE(self_updatable((dir_ / "missing").string()));
  if (::geteuid() != 0) {  // the superuser writes anywhere
    // The file itself stays writable. Taking write permission from the folder alone must be enough
    // for a refusal.
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(self_updatable((dir_ / "binary").string()));
    // Without this TearDown could not delete the files. The check above is an EXPECT, so this line
    // runs even when it fails.
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
  }
}

TEST_F(Folder, ASecondInstallIsRefusedWhileOneRuns) {
  // A package manager's launcher as the engine: update_engine takes the managed route.
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  write(dir_ / "yt-dlp", "#!/bin/sh\necho 2023.03.04\n");
  fs::permissions(dir_ / "yt-dlp", fs::perms::owner_all);
  testing::TestApp app(dir_);
  // Sends one command and blocks until it is answered, from whichever thread that happens. The
  // answer refers to the local promise, which is sound only because get() waits for it before the
  // function returns.
  auto call = [&](std::string command, Json args) {
    std::promise<std::pair<bool, Json>> answered;
    shell::Request request{std::move(command), std::move(args),
                           shell::Answer([&](bool ok, Json value) {
                             answered.set_value({ok, std::move(value)});
                           })};
    EXPECT_TRUE(app::dispatch(app, request));
    return answered.get_future().get();
  };

  // Holding the gate here stands for a running install, without needing a download that lasts long
  // enough.
  auto held = install_gate().hold();
  ASSERT_TRUE(held);
  for (const char* command : {"install_engines", "update_engine"}) {
    const auto [ok, value] = call(command, Json::object());
    EXPECT_FALSE(ok) << command;
    EXPECT_EQ(value, "Engines are already being installed.") << command;
  }
  // Cancelling is answered with success and null while the gate is held. It only marks the install
  // as cancelled and does not free the gate, so the release below is still needed.
  EXPECT_EQ(call("cancel_install", Json::object()), std::make_pair(true, Json(nullptr)));
  EXPECT_TRUE(install_gate().cancelled());
  // From here on the gate in this process is free, so the next refusals can come only from the
  // lock file.
  held->release();

  // Another process's install holds the lock file in the managed folder.
  {
    platform::FileLock other;
    // The path follows from XDG_DATA_HOME set above. The lock belongs to this block and must be
    // gone before the real install further down.
    ASSERT_EQ(other.try_take(dir_ / "data" / "tolvane" / "engines" / install_lock_name), true);
    for (const char* command : {"install_engines", "update_engine"})
      EXPECT_EQ(call(command, Json::object()),
                std::make_pair(false, Json("Engines are already being installed.")))
          << command;
  }

  // Free again: the install runs (and fails at once: the release address is refused) and ends
  // with exactly one engines:done.
  ::setenv("TOLVANE_RELEASES", "http://localhost:1", 1);
  // The command is answered with the engines it will install as soon as it has started. That the
  // install fails shows only in the later event.
  const auto [ok, value] = call("install_engines", Json{{"engines", {"yt-dlp"}}});
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, (Json{{"engines", {"yt-dlp"}}}));
  // The install goes on after the answer, so the test has to wait for its event before it reads
  // the list.
  ASSERT_TRUE(app.wait_until([](const std::vector<testing::Event>& events) {
    return std::ranges::any_of(events, [](const auto& e) { return e.name == "engines:done"; });
  }));
  const auto events = app.all_events();
  const auto& done = events.back();
  EXPECT_EQ(done.name, "engines:done");
  EXPECT_EQ(done.payload["ok"], false);
  EXPECT_EQ(done.payload["results"][0]["outcome"], "failed");
  // The error has to name the setting that caused it, so that a user can tell it from a network
  // failure.
  EXPECT_NE(done.payload["results"][0]["error"].get<std::string>().find("TOLVANE_RELEASES"),
            std::string::npos);
  ::unsetenv("TOLVANE_RELEASES");
  // A finished install, even a failed one, must have given the gate back. The hold taken here is a
  // temporary and ends with the statement.
  EXPECT_TRUE(install_gate().hold());
}

}  // namespace
}  // namespace tolvane::engine
