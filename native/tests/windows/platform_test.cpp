// The Windows backends engines are installed with: the zip reader against archives Python's
// zipfile made, SHA-256 through BCrypt, WinHTTP against the local release server, and a folder put
// first in an engine's PATH. Run by release_fixture.py, which makes the fixtures and the server.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/json.h"
#include "engine/downloaded.h"
#include "platform/folders.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/win32/text.h"
#include "platform/zip.h"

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

fs::path fixtures() { return built(env("TOLVANE_TEST_FIXTURES")); }
std::string server() { return env("TOLVANE_RELEASES"); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

// ---- zip ----

using Zip = Scratch;

TEST_F(Zip, TakesStoredDeflatedAndZip64EntriesByTheirLastName) {
  struct Case {
    const char* zip;
    const char* entry;
    const char* original;
  } cases[] = {
      {"stored.zip", "tool.exe", "tool.bin"},
      {"deflated.zip", "big.txt", "big.txt"},
      {"deflated.zip", "tool.exe", "tool.bin"},
      {"zip64.zip", "big.txt", "big.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zip) + " " + c.entry);
    const fs::path dest = dir_ / "out.bin";
    // An existing file is replaced.
    std::ofstream(dest) << "old contents that are longer than nothing";
    const ZipPick picks[] = {{c.entry, dest}};
    auto done = extract_from_zip(fixtures() / "zips" / c.zip, picks);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(dest), read_file(fixtures() / "zips" / c.original));
  }
}

TEST_F(Zip, SeveralPicksFromOneArchive) {
  const ZipPick picks[] = {{"big.txt", dir_ / "a"}, {"tool.exe", dir_ / "b"}};
  auto done = extract_from_zip(fixtures() / "zips" / "deflated.zip", picks);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(dir_ / "a"), read_file(fixtures() / "zips" / "big.txt"));
  EXPECT_EQ(read_file(dir_ / "b"), read_file(fixtures() / "zips" / "tool.bin"));
}

// Each refusal says what is wrong, and leaves no destination behind, not even one written before.
TEST_F(Zip, RefusesWhatIsMissingOrDamaged) {
  struct Case {
    const char* zip;
    const char* entry;
    const char* says;
  } cases[] = {
      {"deflated.zip", "deno.exe", "The archive deflated.zip holds no file named deno.exe."},
      {"stored.zip", "pkg", "holds no file named pkg."},  // a folder is not a file
      {"flipped.zip", "big.txt", "The archive flipped.zip is damaged: its entry a/b/big.txt "},
      {"badcrc.zip", "tool.exe",
       "is damaged: its entry pkg/bin/tool.exe does not match its checksum."},
      {"truncated.zip", "big.txt",
       "The archive truncated.zip is damaged: it has no zip directory."},
      {"notazip.zip", "big.txt", "The archive notazip.zip is damaged"},
      {"absent.zip", "big.txt", "The archive absent.zip cannot be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zip) + " " + c.entry);
    // The first pick is good where the archive has it: it must go again with the failure.
    const ZipPick picks[] = {{"readme.txt", dir_ / "first"}, {c.entry, dir_ / "second"}};
    const ZipPick only[] = {{c.entry, dir_ / "second"}};
    const bool has_readme =
        std::string(c.zip) == "stored.zip" || std::string(c.zip) == "badcrc.zip";
    auto done =
        extract_from_zip(fixtures() / "zips" / c.zip, has_readme ? std::span<const ZipPick>(picks)
                                                                 : std::span<const ZipPick>(only));
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find(c.says), std::string::npos) << done.error();
    EXPECT_FALSE(fs::exists(dir_ / "first"));
    EXPECT_FALSE(fs::exists(dir_ / "second"));
  }
}

// ---- SHA-256 ----

TEST(Sha256Test, KnownDigestsFedWholeOrInPieces) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    Sha256 whole;
    whole.update(c.input);
    EXPECT_EQ(whole.hex(), c.digest);
    Sha256 pieces;
    for (std::size_t at = 0; at < c.input.size(); at += 4099)
      pieces.update(std::span<const char>(c.input).subspan(
          at, std::min<std::size_t>(4099, c.input.size() - at)));
    EXPECT_EQ(pieces.hex(), c.digest);
  }
}

// ---- WinHTTP ----

struct Fetched {
  std::expected<HttpResponse, std::string> response;
  std::string body;
  int calls = 0;
};

Fetched fetch(const std::string& url, std::size_t stop_after = 0) {
  Fetched f;
  f.response = http_request(url, [&](std::span<const char> bytes) {
    ++f.calls;
    f.body.append(bytes.data(), bytes.size());
    return stop_after == 0 || f.body.size() < stop_after;
  });
  return f;
}

const char* asset_path = "/yt-dlp/yt-dlp/releases/download/2026.01.01/yt-dlp.exe";

fs::path asset_file() {
  return fixtures() / "releases" / "yt-dlp" / "yt-dlp" / "2026.01.01" / "yt-dlp.exe";
}

// The release page sends a file's download to the asset host, as the release site does: the
// address there of a file (with any fault's prefix) given by its path on the release pages.
std::string asset_url(const std::string& path = asset_path) {
  auto f = fetch(server() + path);
  if (!f.response || f.response->status != 302) return {};
  return f.response->location;
}

TEST(WinHttp, GetGivesTheBodyAndItsLength) {
  const std::string url = asset_url();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  auto f = fetch(url);
  ASSERT_TRUE(f.response) << f.response.error();
  EXPECT_EQ(f.response->status, 200);
  const std::string expected = read_file(asset_file());
  ASSERT_EQ(f.response->length, expected.size());
  EXPECT_TRUE(f.body == expected) << f.body.size() << " bytes instead of " << expected.size();
}

// The status and length are known from the headers, before the first byte of the body: what a
// size shown before a download needs, with no HEAD request.
TEST(WinHttp, TheHeadersAreHeardBeforeTheBody) {
  std::string seen;
  std::size_t bytes = 0;
  auto response = http_request(
      asset_url(),
      [&](std::span<const char> piece) {
        bytes += piece.size();
        return false;  // enough: only the headers were wanted
      },
      [&](int status, std::optional<std::uint64_t> length) {
        seen = std::to_string(status) + " " + (length ? std::to_string(*length) : "-") + " after " +
               std::to_string(bytes);
      });
  EXPECT_EQ(seen, "200 " + std::to_string(fs::file_size(asset_file())) + " after 0");
}

TEST(WinHttp, RedirectsComeBackUnfollowed) {
  {
    auto f = fetch(server() + "/yt-dlp/yt-dlp/releases/latest");
    ASSERT_TRUE(f.response) << f.response.error();
    EXPECT_EQ(f.response->status, 302);
    EXPECT_EQ(f.response->location, "/yt-dlp/yt-dlp/releases/tag/2026.01.01");
  }
  // Not even to the same file over plain http on another name of this machine.
  auto f = fetch(asset_url(std::string("/fault/http-redirect") + asset_path));
  ASSERT_TRUE(f.response) << f.response.error();
  EXPECT_EQ(f.response->status, 302);
  EXPECT_TRUE(f.response->location.starts_with("http://localhost:")) << f.response->location;
  EXPECT_TRUE(f.body.empty());
}

TEST(WinHttp, ErrorStatusesAreAnswersNotFailures) {
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"/nobody/nothing/releases/latest", 404},
      {std::string("/fault/status404") + asset_path, 404},
      {std::string("/fault/status500") + asset_path, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A missing release answers on the release pages; a failing file on the asset host.
    auto f = fetch(c.path.starts_with("/fault/") ? asset_url(c.path) : server() + c.path);
    ASSERT_TRUE(f.response) << f.response.error();
    EXPECT_EQ(f.response->status, c.status);
  }
}

TEST(WinHttp, FailuresSaySoAndNameTheHost) {
  // Half the body, then the connection closes, with the whole length announced.
  auto truncated = fetch(asset_url(std::string("/fault/truncate") + asset_path));
  ASSERT_FALSE(truncated.response);
  EXPECT_NE(truncated.response.error().find("127.0.0.1"), std::string::npos)
      << truncated.response.error();
  EXPECT_LT(truncated.body.size(), fs::file_size(asset_file()));

  // Nothing listens on port 1.
  auto refused = fetch("http://127.0.0.1:1/x");
  ASSERT_FALSE(refused.response);
  EXPECT_NE(refused.response.error().find("127.0.0.1"), std::string::npos)
      << refused.response.error();

  auto not_web = fetch("ftp://127.0.0.1/x");
  ASSERT_FALSE(not_web.response);
  EXPECT_NE(not_web.response.error().find("Only http and https"), std::string::npos);
}

TEST(WinHttp, TheSinkCanStopTheTransfer) {
  auto f = fetch(asset_url(), 1);
  ASSERT_FALSE(f.response);
  EXPECT_EQ(f.response.error(), "cancelled");
  EXPECT_EQ(f.calls, 1);
}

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
