// What the Windows backends do beyond the contracts every system's backends share: the folders,
// the checks before Open on Windows paths, a folder put first in an engine's PATH and the system's
// fixed text fields. Run by release_fixture.py, as the contract tests are.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/kept/downloaded.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/win32/text.h"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A path on the build machine, as Wine shows it (its root is the drive Z:).
fs::path built(std::string path) {
  if (path.starts_with("/")) path = "Z:" + path;
  return path_from_utf8(path);
}

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("TOLVANE_TEST_FIXTURES").empty()) << "run through release_fixture.py";
    dir_ = fs::temp_directory_path() /
           ("tolvane-platform-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

// ---- folders ----

TEST(Folders, AppDataFollowsLocalAppData) {
  wchar_t saved[32768];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, 32768);
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\somewhere\\local");
  EXPECT_EQ(app_data_dir(), fs::path(L"C:\\somewhere\\local\\Tolvane"));
  // Unset, it is the system's folder for it.
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  auto system = app_data_dir();
  ASSERT_TRUE(system);
  EXPECT_EQ(system->filename(), L"Tolvane");
  EXPECT_TRUE(system->is_absolute());
  SetEnvironmentVariableW(L"LOCALAPPDATA", length > 0 && length < 32768 ? saved : nullptr);
  EXPECT_STREQ(platform_name(), "windows-x86_64");
}

// ---- the file Open may open ----

using OpenCheck = Scratch;

// Windows paths in the checks before Open: the real path of the file and of the save folder,
// whatever letter case or separators the record wrote them in; a way out through "..", a sibling
// folder whose name starts alike, a path without a drive, a file that is not media, one that is
// gone.
TEST_F(OpenCheck, WindowsPathsAreComparedAsTheSystemResolvesThem) {
  const fs::path save = dir_ / L"\uc601\uc0c1 Save";
  const fs::path sibling = dir_ / L"\uc601\uc0c1 Save-2";
  fs::create_directories(save / L"Sub");
  fs::create_directories(sibling);
  for (const fs::path& file :
       {save / L"clip.MP4", save / L"Sub" / L"a.m4a", save / L"run.bat", sibling / L"b.mp4"})
    std::ofstream(file) << "x";
  const std::string folder = path_to_utf8(save);
  std::string lower = folder;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  std::string slashed = folder;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  const auto record = [](const std::string& file, const std::string& dir) {
    return Json{{"state", "completed"}, {"file", file}, {"options", {{"output_dir", dir}}}};
  };
  struct Case {
    std::string file, dir;
    fs::path opened;      // empty: refused
    std::string refusal;  // the start of the sentence
  };
  const Case cases[] = {
      {folder + "\\clip.MP4", folder, save / L"clip.MP4", ""},
      {folder + "\\clip.MP4", lower, save / L"clip.MP4", ""},
      {slashed + "/Sub/a.m4a", folder, save / L"Sub" / L"a.m4a", ""},
      {folder + "\\..\\" + path_to_utf8(sibling.filename()) + "\\b.mp4", folder, {}, "The file '"},
      {path_to_utf8(sibling / L"b.mp4"), folder, {}, "The file '"},
      {"\\clip.MP4", folder, {}, "The file '\\clip.MP4' is not inside"},
      {folder + "\\run.bat", folder, {}, "Only the media files a download writes are opened"},
      {folder + "\\gone.mp4", folder, {}, "The file '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " in " + c.dir);
    auto opened = engine::file_to_open(record(c.file, c.dir));
    if (c.opened.empty()) {
      ASSERT_FALSE(opened) << path_to_utf8(*opened);
      EXPECT_TRUE(opened.error().starts_with(c.refusal)) << opened.error();
    } else {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_TRUE(fs::equivalent(*opened, c.opened)) << path_to_utf8(*opened);
      EXPECT_TRUE(opened->is_absolute());
    }
  }
  // The real path of a folder, and of nothing.
  auto real = real_path(path_from_utf8(lower));
  ASSERT_TRUE(real) << real.error();
  EXPECT_TRUE(fs::equivalent(*real, save));
  EXPECT_FALSE(real_path(save / L"gone"));
}

// ---- PATH first ----

std::string run_fake_engine(const std::string& script, const std::optional<fs::path>& path_first) {
  const std::vector<std::string> args{"script:" + script};
  auto started = start_process(built(FAKE_ENGINE), args, ErrorOutput::null_device, path_first);
  EXPECT_TRUE(started) << started.error();
  if (!started) return {};
  std::string out;
  char buffer[8192];
  for (auto n = started->out->read(buffer); n && *n > 0; n = started->out->read(buffer))
    out.append(buffer, *n);
  EXPECT_EQ(started->process.wait().value_or(-1), 0);
  return out;
}

TEST(PathFirst, TheFolderLeadsPathAndTheRestIsInherited) {
  SetEnvironmentVariableW(L"TOLVANE_PROBE", L"kept \u00e9");
  const std::string inherited = run_fake_engine("env PATH", std::nullopt);
  ASSERT_FALSE(inherited.empty());
  const std::string path = inherited.substr(0, inherited.size() - 1);
  // Letters outside any code page, and a ";" that must not split the folder in two.
  for (const std::string& folder :
       {std::string("C:\\engines \xE2\x9C\x93"), std::string("C:\\a;b")}) {
    SCOPED_TRACE(folder);
    const std::string out =
        run_fake_engine("env PATH;env Path;env TOLVANE_PROBE", path_from_utf8(folder));
    const std::string expected_first =
        folder.find(';') == std::string::npos ? folder : "\"" + folder + "\"";
    const std::string expected = expected_first + (path.empty() ? "" : ";" + path);
    EXPECT_EQ(out, expected + "\n" + expected + "\nkept \xC3\xA9\n");
  }
  // The host's own environment is never changed.
  EXPECT_EQ(run_fake_engine("env PATH", std::nullopt), inherited);
  SetEnvironmentVariableW(L"TOLVANE_PROBE", nullptr);
}

TEST(PathFirst, AnEnvironmentWithoutPathGetsOne) {
  wchar_t saved[32768];
  const DWORD length = GetEnvironmentVariableW(L"PATH", saved, 32768);
  ASSERT_TRUE(length > 0 && length < 32768);
  SetEnvironmentVariableW(L"PATH", nullptr);
  const std::string out = run_fake_engine("env PATH", fs::path(L"C:\\only"));
  SetEnvironmentVariableW(L"PATH", saved);
  EXPECT_EQ(out, "C:\\only\n");
}

// The system's fixed text fields take whole UTF-16 units, and never half a surrogate pair.
TEST(Utf16Fit, CutsOnWholeCharacters) {
  const struct {
    std::wstring_view text;
    std::size_t units;
    std::wstring_view fitted;
  } rows[] = {
      {L"abc", 5, L"abc"},
      {L"abcdef", 3, L"abc"},
      {L"ab\U0001F3AC", 3, L"ab"},  // the pair would be cut: it goes whole
      {L"ab\U0001F3AC", 4, L"ab\U0001F3AC"},
      {L"a\U0001F3ACb", 3, L"a\U0001F3AC"},
      {L"\U0001F3AC", 1, L""},
      {L"", 0, L""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(win32::fit_utf16(row.text, row.units), row.fitted) << row.units;
}

}  // namespace
}  // namespace tolvane::platform
