// The contracts the platform backends keep on every system: the zip reader against archives
// Python's zipfile made, SHA-256 against known digests, and HTTP against the local release server.
// Run by release_fixture.py, which makes the fixtures and the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/http.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/zip.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A path on the build machine, as this system shows it (under Wine its root is the drive Z:).
fs::path built(std::string path) {
#ifdef _WIN32
  if (path.starts_with("/")) path = "Z:" + path;
#endif
  return path_from_utf8(path);
}

unsigned long process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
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
           ("tolvane-contract-" + std::to_string(process_id()) + "-" +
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
// The wording is each reader's own: the zip reader's on Windows, libarchive's here.
TEST_F(Zip, RefusesWhatIsMissingOrDamaged) {
  struct Case {
    const char* zip;
    const char* entry;
    const char* windows_says;
    const char* libarchive_says;
  } cases[] = {
      {"deflated.zip", "deno.exe", "The archive deflated.zip holds no file named deno.exe.",
       "The archive deflated.zip does not hold deno.exe."},
      // a folder is not a file
      {"stored.zip", "pkg", "holds no file named pkg.",
       "The archive stored.zip does not hold pkg."},
      {"flipped.zip", "big.txt", "The archive flipped.zip is damaged: its entry a/b/big.txt ",
       "The archive flipped.zip is damaged (big.txt): "},
      {"badcrc.zip", "tool.exe",
       "is damaged: its entry pkg/bin/tool.exe does not match its checksum.",
       "The archive badcrc.zip is damaged (tool.exe): ZIP bad CRC"},
      {"truncated.zip", "big.txt", "The archive truncated.zip is damaged: it has no zip directory.",
       "The archive truncated.zip could not be read: "},
      {"notazip.zip", "big.txt", "The archive notazip.zip is damaged",
       "The archive notazip.zip could not be read: "},
      {"absent.zip", "big.txt", "The archive absent.zip cannot be opened",
       "The archive absent.zip could not be read: "},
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
#ifdef _WIN32
    const std::string says = c.windows_says;
#else
    const std::string says = c.libarchive_says;
#endif
    EXPECT_NE(done.error().find(says), std::string::npos) << done.error();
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

// ---- HTTP ----

struct Fetched {
  std::expected<HttpResponse, std::string> response;
  std::string body;
  int calls = 0;  // the calls that brought bytes
};

Fetched fetch(const std::string& url, std::size_t stop_after = 0) {
  Fetched f;
  f.response = http_request(url, [&](std::span<const char> bytes) {
    // Asked with no bytes while nothing arrives (where the system does that): nothing to stop for.
    if (bytes.empty()) return stop_after == 0 || f.body.size() < stop_after;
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

TEST(Http, GetGivesTheBodyAndItsLength) {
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
TEST(Http, TheHeadersAreHeardBeforeTheBody) {
  std::string seen;
  std::size_t bytes = 0;
  auto response = http_request(
      asset_url(),
      [&](std::span<const char> piece) {
        bytes += piece.size();
        return piece.empty();  // enough at the first bytes: only the headers were wanted
      },
      [&](int status, std::optional<std::uint64_t> length) {
        seen = std::to_string(status) + " " + (length ? std::to_string(*length) : "-") + " after " +
               std::to_string(bytes);
      });
  EXPECT_EQ(seen, "200 " + std::to_string(fs::file_size(asset_file())) + " after 0");
}

TEST(Http, RedirectsComeBackUnfollowed) {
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

TEST(Http, ErrorStatusesAreAnswersNotFailures) {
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

TEST(Http, FailuresSaySoAndNameTheHost) {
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

TEST(Http, TheSinkCanStopTheTransfer) {
  auto f = fetch(asset_url(), 1);
  ASSERT_FALSE(f.response);
  EXPECT_EQ(f.response.error(), "cancelled");
  EXPECT_EQ(f.calls, 1);
}

}  // namespace
}  // namespace tolvane::platform
