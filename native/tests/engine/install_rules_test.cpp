// The install rules, case by case: assets per platform, the checksum layouts, versions, the
// release addresses and their hops, and which engines an install looks at.
#include <gtest/gtest.h>

#include "engine/install/rules.h"

namespace tolvane::engine {
namespace {

const std::string hash_a(64, 'a');
// Both hashes have 64 hex digits, the length of a SHA-256. This one mixes letter case on purpose:
// the checksum cases below expect it back in lower case, which hash_a could not show.
const std::string hash_b = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF";

// A row without an asset expects an empty result; the other rows compare the names as text. Only
// the first entry of the file list is in the table, so an engine that brings more than one file is
// checked after the loop.
TEST(InstallRules, AssetPerPlatform) {
  struct Case {
    const char* engine;
    const char* platform;
    const char* asset;  // nullptr: not installed there
    const char* checksums;
    const char* file;
  };
  const Case cases[] = {
      {"yt-dlp", "linux-x86_64", "yt-dlp_linux", "SHA2-256SUMS", "yt-dlp"},
      {"yt-dlp", "linux-aarch64", "yt-dlp_linux_aarch64", "SHA2-256SUMS", "yt-dlp"},
      {"yt-dlp", "windows-x86_64", "yt-dlp.exe", "SHA2-256SUMS", "yt-dlp.exe"},
      {"deno", "linux-x86_64", "deno-x86_64-unknown-linux-gnu.zip",
       "deno-x86_64-unknown-linux-gnu.zip.sha256sum", "deno"},
      {"deno", "linux-aarch64", "deno-aarch64-unknown-linux-gnu.zip",
       "deno-aarch64-unknown-linux-gnu.zip.sha256sum", "deno"},
      {"deno", "windows-x86_64", "deno-x86_64-pc-windows-msvc.zip",
       "deno-x86_64-pc-windows-msvc.zip.sha256sum", "deno.exe"},
      {"ffmpeg", "windows-x86_64", "ffmpeg-master-latest-win64-gpl.zip", "checksums.sha256",
       "ffmpeg.exe"},
      {"ffmpeg", "linux-x86_64", nullptr, nullptr, nullptr},
      {"ffmpeg", "linux-aarch64", nullptr, nullptr, nullptr},
      {"node", "linux-x86_64", nullptr, nullptr, nullptr},
      {"yt-dlp", "freebsd-x86_64", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " on " + c.platform);
    const auto asset = engine_asset(c.engine, c.platform);
    if (!c.asset) {
      EXPECT_FALSE(asset.has_value());
      // Leaves before the dereferences below, since the result is empty for such a row.
      continue;
    }
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->name, c.asset);
    EXPECT_EQ(asset->checksums, c.checksums);
    EXPECT_EQ(asset->files.front(), c.file);
    // Whether the download is an archive has to agree with its name:
    // "deno-x86_64-pc-windows-msvc.zip" is zipped, "yt-dlp_linux" is the program itself.
    EXPECT_EQ(asset->zipped, std::string_view(c.asset).ends_with(".zip"));
  }
  // ffmpeg is the engine with two programs in one archive and with a fixed tag. Because its tag is
  // "latest" for every build, comparing tags cannot show a newer one; the need rules further down
  // compare hashes for it instead.
  const auto ffmpeg = engine_asset("ffmpeg", "windows-x86_64");
  EXPECT_EQ(ffmpeg->files, (std::vector<std::string>{"ffmpeg.exe", "ffprobe.exe"}));
  EXPECT_EQ(ffmpeg->fixed_tag, "latest");
  EXPECT_EQ(ffmpeg->owner + "/" + ffmpeg->repo, "yt-dlp/FFmpeg-Builds");
  EXPECT_EQ(engine_asset("deno", "linux-x86_64")->owner, "denoland");
}

// Two layouts are read: a list with a line per asset, where the name picks the hash, and a file
// made for a single asset, where exactly one hash may stand.
TEST(InstallRules, ChecksumLayouts) {
  // One name here is the beginning of another ("yt-dlp", "yt-dlp_linux"), so a lookup that matched
  // only the start or the end of a name would return the wrong hash. The lines also vary in form:
  // a comment, a CRLF ending, and the star that marks binary mode in sha256sum output.
  const std::string list = "# comment\n" + hash_b + "  yt-dlp\n" + hash_a + "  yt-dlp_linux\r\n" +
                           std::string(64, 'c') + " *yt-dlp.exe\n";
  // The table PowerShell prints for a file hash: header rows, CRLF endings, blank lines, and a
  // full Windows path in place of the bare asset name. The hash has to be found without relying on
  // the layout of a list line.
  const std::string powershell =
      "\r\nAlgorithm       Hash                                                                   "
      "Path\r\n---------       ----                                                            "
      "       ----\r\nSHA256          " +
      hash_b + "       D:\\a\\deno\\deno\\target\\release\\deno-x86_64-pc-windows-msvc.zip\r\n\r\n";
  struct Case {
    std::string text;
    const char* asset;
    ChecksumFile layout;
    std::optional<std::string> hash;  // nothing: an error
  };
  // The rows without a hash are the refusals: an asset the list does not name, a text with no hash
  // at all, a per-asset file with two hashes (even though one of them stands beside "x"), and a
  // hash of 63 digits, one short.
  const Case cases[] = {
      {list, "yt-dlp_linux", ChecksumFile::list, hash_a},
      {list, "yt-dlp", ChecksumFile::list,
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {list, "yt-dlp.exe", ChecksumFile::list, std::string(64, 'c')},
      {list, "yt-dlp_linux_aarch64", ChecksumFile::list, std::nullopt},
      {hash_a + "  ffmpeg-master-latest-win64-gpl.zip\n", "ffmpeg-master-latest-win64-gpl.zip",
       ChecksumFile::list, hash_a},
      {hash_a + "  deno-x86_64-unknown-linux-gnu.zip\n", "deno-x86_64-unknown-linux-gnu.zip",
       ChecksumFile::per_asset, hash_a},
      {powershell, "deno-x86_64-pc-windows-msvc.zip", ChecksumFile::per_asset,
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"Not Found", "deno-x86_64-unknown-linux-gnu.zip", ChecksumFile::per_asset, std::nullopt},
      {hash_a + "  x\n" + hash_b + "  y\n", "x", ChecksumFile::per_asset, std::nullopt},
      {std::string(63, 'a') + "  yt-dlp_linux\n", "yt-dlp_linux", ChecksumFile::list, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.asset);
    const auto got = published_checksum(c.text, c.asset, c.layout);
    if (c.hash) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.hash);
    } else {
      ASSERT_FALSE(got.has_value());
      // The error has to name the asset, because an install handles more than one and the message
      // would otherwise not say which checksum failed.
      EXPECT_NE(got.error().find(c.asset), std::string::npos) << got.error();
    }
  }
}

TEST(InstallRules, Versions) {
  struct Case {
    const char* a;
    const char* b;
    // -1, 0 or 1 as a is older than, equal to or newer than b; nothing when either of them is not
    // plain numbers with dots between.
    std::optional<int> order;
  };
  // Parts compare as numbers, not as text: 2.10.0 is newer than 2.9.6 because 10 > 9, and 2026.1.2
  // equals 2026.01.02. Missing parts count as zero, so 2.1 equals 2.1.0, but an empty part as in
  // "1..2" makes the whole version unreadable.
  const Case cases[] = {
      {"2023.03.04", "2026.12.01", -1},
      {"2026.12.01", "2026.12.01", 0},
      {"2026.12.01.123456", "2026.12.01", 1},
      {"2026.1.2", "2026.01.02", 0},
      {"2.10.0", "2.9.6", 1},
      {"2.1", "2.1.0", 0},
      {"2.1.4-rc1", "2.1.4", std::nullopt},
      {"", "1", std::nullopt},
      {"unknown", "1", std::nullopt},
      {"1..2", "1.0.2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;

  // The leading v of a deno tag has to go, since "v2.1.4" would not compare as numbers with the
  // "2.1.4" that deno itself reports.
  EXPECT_EQ(version_from_tag("deno", "v2.1.4"), "2.1.4");
  EXPECT_EQ(version_from_tag("yt-dlp", "2026.12.01"), "2026.12.01");

  struct Report {
    const char* engine;
    const char* text;
    std::optional<std::string> version;
  };
  // What each program prints about its version, and the part that is kept: the trimmed line for
  // yt-dlp, the word after the name for deno, the word after "version" for ffmpeg. An ffmpeg
  // version is kept whole even where it cannot be ordered, as with "N-118000-g1234abcd-20250101".
  const Report reports[] = {
      {"yt-dlp", "2023.03.04\n", "2023.03.04"},
      {"yt-dlp", "  2026.12.01.123456\r\n", "2026.12.01.123456"},
      {"yt-dlp", "", std::nullopt},
      {"yt-dlp", "Traceback (most recent call last):\n", std::nullopt},
      {"deno", "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)\nv8 13.0\n", "2.1.4"},
      {"ffmpeg", "ffmpeg version N-118000-g1234abcd-20250101 Copyright (c) 2000-2025\n",
       "N-118000-g1234abcd-20250101"},
      {"ffmpeg", "ffmpeg version 5.1.6-0+deb12u1 Copyright\n", "5.1.6-0+deb12u1"},
      {"ffmpeg", "nothing here\n", std::nullopt},
  };
  for (const auto& r : reports)
    EXPECT_EQ(version_from_report(r.engine, r.text), r.version) << r.text;
}

// The arguments after the asset are the installed version, the hash kept from the installed build,
// the release's tag and its published hash. An asset without a fixed tag is judged by version, one
// with a fixed tag by hash and age.
TEST(InstallRules, NeedByVersionOrByChecksum) {
  const auto ytdlp = *engine_asset("yt-dlp", "linux-x86_64");
  const auto ffmpeg = *engine_asset("ffmpeg", "windows-x86_64");
  using N = InstallNeed;
  EXPECT_EQ(install_need(ytdlp, std::nullopt, std::nullopt, "2026.12.01", hash_a), N::install);
  EXPECT_EQ(install_need(ytdlp, "2023.03.04", std::nullopt, "2026.12.01", hash_a), N::install);
  EXPECT_EQ(install_need(ytdlp, "2026.12.01", std::nullopt, "2026.12.01", hash_a), N::up_to_date);
  EXPECT_EQ(install_need(ytdlp, "2027.01.01", std::nullopt, "2026.12.01", hash_a), N::up_to_date);
  // A version that cannot be compared counts as a reason to install, so an unreadable report does
  // not keep an old engine in place.
  EXPECT_EQ(install_need(ytdlp, "unknown", std::nullopt, "2026.12.01", hash_a), N::install);
  EXPECT_EQ(install_need(ffmpeg, "N-1", hash_a, "latest", hash_a), N::up_to_date);
  EXPECT_EQ(install_need(ffmpeg, "N-1", hash_b, "latest", hash_a), N::install);
  // With no hash on record there is nothing to show that the installed build is the published one,
  // so it is installed again.
  EXPECT_EQ(install_need(ffmpeg, "N-1", std::nullopt, "latest", hash_a), N::install);

  // The daily rebuild: a new hash every day, so a build is kept by its age instead.
  struct Age {
    // Days since the build was installed; nothing when that is not known, which leads to an
    // install.
    std::optional<long> days;
    // Asks for the new build whatever the age: at 1 day the build would be kept, but with this set
    // it is replaced.
    bool renew;
    InstallNeed need;
  };
  // The limit is 30 days, tested on both sides: 29 keeps the build, 30 replaces it.
  const Age ages[] = {
      {0, false, N::up_to_date},
      {29, false, N::up_to_date},
      {30, false, N::install},
      {400, false, N::install},
      {std::nullopt, false, N::install},
      {-3, false, N::install},  // a date in the future is no age
      {1, true, N::install},
  };
  // Installed hash_b differs from published hash_a, so here the age and the renew wish decide. The
  // two checks that follow run through the same ages to show that an equal hash and a missing
  // version each override them.
  for (const auto& a : ages) {
    EXPECT_EQ(install_need(ffmpeg, "N-1", hash_b, "latest", hash_a, a.days, a.renew), a.need)
        << a.days.value_or(-1) << (a.renew ? " renew" : "");
    // The same build as published is up to date whatever its age; never installed, installed.
    EXPECT_EQ(install_need(ffmpeg, "N-1", hash_a, "latest", hash_a, a.days, a.renew),
              N::up_to_date);
    EXPECT_EQ(install_need(ffmpeg, std::nullopt, hash_b, "latest", hash_a, a.days, a.renew),
              N::install);
  }
  // yt-dlp goes by its version alone.
  EXPECT_EQ(install_need(ytdlp, "2023.03.04", std::nullopt, "2026.12.01", hash_a, 1), N::install);

  using std::chrono::day, std::chrono::month, std::chrono::year;
  // A fixed day, so that the results do not depend on the clock of the machine running the tests.
  const std::chrono::sys_days today{year(2026) / month(12) / day(17)};
  EXPECT_EQ(date_text(today), "2026-12-17");
  EXPECT_EQ(days_since("2026-12-17", today), 0);
  // 13 days are left in November after the 17th, and 17 more in December make 30, which is the
  // first age at which a build is replaced.
  EXPECT_EQ(days_since("2026-11-17", today), 30);
  EXPECT_EQ(days_since("2025-12-17", today), 365);
  // Dates that do not exist and dates in another form give no age instead of a nearby date;
  // without an age the rules above install.
  for (const char* bad : {"", "2026-13-01", "2026-02-30", "26-12-17", "2026/12/17", "2026-12-1x"})
    EXPECT_EQ(days_since(bad, today), std::nullopt) << bad;
}

TEST(InstallRules, BaseAddressAndHops) {
  struct Base {
    std::optional<std::string_view> value;
    std::optional<std::string> base;
  };
  const Base bases[] = {
      {std::nullopt, "https://github.com"},
      {"", "https://github.com"},
      {"https://mirror.example/", "https://mirror.example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/fault/slow/", "http://127.0.0.1:8080/fault/slow"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://localhost:8080", std::nullopt},
      {"http://127.0.0.1.evil.example", std::nullopt},
      {"http://example.com@127.0.0.1", std::nullopt},
      {"http://mirror.example", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"file:///tmp/releases", std::nullopt},
      {"github.com", std::nullopt},
  };
  for (const auto& b : bases) {
    const auto got = release_base(b.value);
    // Turns the result into an optional, so that one comparison covers both a refused value and
    // the exact base.
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, b.base) << b.value.value_or("(none)");
    if (!got) {
      EXPECT_NE(got.error().find("TOLVANE_RELEASES"), std::string::npos);
    }
  }

  struct Hop {
    // The address that redirected here; empty for the first request, which has no scheme to keep
    // to.
    const char* previous;
    const char* next;
    bool allowed;
  };
  const Hop hops[] = {
      {"", "https://github.com/a/b/releases/latest", true},
      {"https://github.com/x", "https://objects.githubusercontent.com/y", true},
      {"https://github.com/x", "http://github.com/y", false},
      {"https://github.com/x", "http://127.0.0.1:9/y", false},
      {"", "http://127.0.0.1:9/a", true},
      {"http://127.0.0.1:9/a", "http://127.0.0.1:10/b", true},
      {"http://127.0.0.1:9/a", "https://github.com/b", true},
      {"http://127.0.0.1:9/a", "http://localhost:9/b", false},
      {"", "http://example.com/a", false},
      {"", "HTTPS://GitHub.com/a", true},
      {"", "ftp://example.com/a", false},
      {"", "not an address", false},
  };
  for (const auto& h : hops)
    EXPECT_EQ(check_hop(h.previous, h.next).has_value(), h.allowed)
        << h.previous << " -> " << h.next;
}

TEST(InstallRules, LocationsAndTags) {
  // The query is here to show that it plays no part: relative locations resolve against the path
  // alone.
  const std::string here = "https://github.com/yt-dlp/yt-dlp/releases/latest?x=1";
  EXPECT_EQ(resolve_location(here, "https://example.com/a"), "https://example.com/a");
  EXPECT_EQ(resolve_location(here, "/yt-dlp/yt-dlp/releases/tag/2026.12.01"),
            "https://github.com/yt-dlp/yt-dlp/releases/tag/2026.12.01");
  // A location without a leading slash replaces the last segment, so "tag/v1" takes the place of
  // "latest".
  EXPECT_EQ(resolve_location(here, "tag/v1"), "https://github.com/yt-dlp/yt-dlp/releases/tag/v1");
  // Two leading slashes name a new host and keep only the scheme of the current address.
  EXPECT_EQ(resolve_location(here, "//cdn.example/f"), "https://cdn.example/f");
  EXPECT_EQ(resolve_location("http://127.0.0.1:5/a/b", "/c?d=1"), "http://127.0.0.1:5/c?d=1");
  // The "://" stands inside a path here, so the location is not a complete address and stays on
  // the same host.
  EXPECT_EQ(resolve_location("http://127.0.0.1:5/a/b", "/x/https://evil/"),
            "http://127.0.0.1:5/x/https://evil/");

  struct Tag {
    const char* address;
    std::optional<std::string> tag;
  };
  // The query and fragment are cut off first and the tag decoded after that:
  // "nightly%2B1?utm=x#top" gives "nightly+1". The rules for a tag apply to the decoded text, so
  // "a%2Fb" is refused for its slash. A "/releases/tag/" inside a query, as in the login address,
  // does not count.
  const Tag tags[] = {
      {"https://github.com/yt-dlp/yt-dlp/releases/tag/2026.12.01", "2026.12.01"},
      {"https://github.com/denoland/deno/releases/tag/v2.1.4", "v2.1.4"},
      {"https://github.com/o/r/releases/tag/nightly%2B1?utm=x#top", "nightly+1"},
      {"http://127.0.0.1:5/fault/slow/o/r/releases/tag/v1", "v1"},
      {"https://github.com/o/r/releases", std::nullopt},
      {"https://github.com/o/r/releases/tag/", std::nullopt},
      {"https://github.com/o/r/releases/tag/a%2Fb", std::nullopt},
      {"https://github.com/o/r/releases/tag/..", std::nullopt},
      {"https://github.com/login?return_to=/o/r/releases/tag/v1", std::nullopt},
      // Only plain version names, at most 64 long, are tags an install goes on with.
      {"https://github.com/o/r/releases/tag/v2.0.0-rc_1", "v2.0.0-rc_1"},
      {"https://github.com/o/r/releases/tag/%FF%FE", std::nullopt},
      {"https://github.com/o/r/releases/tag/v1%00x", std::nullopt},
      {"https://github.com/o/r/releases/tag/v1%0Ax", std::nullopt},
      {"https://github.com/o/r/releases/tag/%3Cb%3Ev1", std::nullopt},
      {"https://github.com/o/r/releases/tag/v1%20x", std::nullopt},
      {"https://github.com/o/r/releases/tag/v1~2", std::nullopt},
  };
  for (const auto& t : tags) {
    const auto got = tag_from_location(t.address);
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, t.tag) << t.address;
  }
  // 64 characters are the longest tag accepted; one more digit makes 65 and is refused.
  const std::string longest(64, '7');
  EXPECT_TRUE(tag_from_location("https://github.com/o/r/releases/tag/" + longest));
  const auto too_long = tag_from_location("https://github.com/o/r/releases/tag/" + longest + "7");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().find(longest), std::string::npos) << "the tag is never repeated";

  const auto deno = *engine_asset("deno", "linux-x86_64");
  EXPECT_EQ(latest_release_url("https://github.com", deno),
            "https://github.com/denoland/deno/releases/latest");
  EXPECT_EQ(download_url("https://github.com", deno, "v2.1.4", deno.checksums),
            "https://github.com/denoland/deno/releases/download/v2.1.4/"
            "deno-x86_64-unknown-linux-gnu.zip.sha256sum");
  // The tag is percent-encoded on its way into the path, undoing the decoding of
  // tag_from_location: a space becomes %20 and a plus %2B.
  EXPECT_EQ(download_url("http://127.0.0.1:5", deno, "a b+c", "x"),
            "http://127.0.0.1:5/denoland/deno/releases/download/a%20b%2Bc/x");
}

TEST(InstallRules, EnginesLookedAt) {
  using Names = std::vector<std::string>;
  // Without a request, the engines are those with an asset for the platform, which leaves ffmpeg
  // out on Linux.
  EXPECT_EQ(engines_to_look_at(std::nullopt, "linux-x86_64"), (Names{"yt-dlp", "deno"}));
  EXPECT_EQ(engines_to_look_at(std::nullopt, "windows-x86_64"),
            (Names{"yt-dlp", "deno", "ffmpeg"}));
  // The result keeps its own fixed order and names an engine once, however the request lists them.
  EXPECT_EQ(engines_to_look_at(Names{"deno", "yt-dlp", "deno"}, "linux-x86_64"),
            (Names{"yt-dlp", "deno"}));
  // An engine asked for by name is kept even where it has no asset, so the caller can report why
  // it is not installed.
  EXPECT_EQ(engines_to_look_at(Names{"ffmpeg"}, "linux-x86_64"), (Names{"ffmpeg"}));
  // An empty request means no engines, unlike a missing one, which means the default set.
  EXPECT_EQ(engines_to_look_at(Names{}, "linux-x86_64"), Names{});
  // One unknown name refuses the whole request, the valid "yt-dlp" included.
  const auto unknown = engines_to_look_at(Names{"yt-dlp", "node"}, "linux-x86_64");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().find("'node'"), std::string::npos);

  EXPECT_EQ(missing_note("ffmpeg", "linux-x86_64"),
            "ffmpeg is not installed. Install the package 'ffmpeg' with your package manager "
            "(sudo apt install ffmpeg).");
  // No note where an asset exists, since the engine can be installed there directly.
  EXPECT_EQ(missing_note("ffmpeg", "windows-x86_64"), std::nullopt);
  EXPECT_EQ(missing_note("deno", "linux-x86_64"), std::nullopt);
  // Machines no release is built for: nothing is installed, and the status says why.
  EXPECT_EQ(engines_to_look_at(std::nullopt, "linux-other"), Names{});
  EXPECT_EQ(not_installed_here("yt-dlp", "linux-other"),
            "There is no official build of yt-dlp for this system: its releases are made for "
            "x86-64 and aarch64 computers only.");
  EXPECT_NE(missing_note("deno", "linux-other")->find("no official build of deno"),
            std::string::npos);
  EXPECT_EQ(not_installed_here("ffmpeg", "linux-x86_64"), *missing_note("ffmpeg", "linux-x86_64"));
}

TEST(InstallRules, DenoOlderThanYtDlpSupportsIsTooOld) {
  struct Case {
    const char* engine;
    std::optional<std::string> version;
    bool old;
  };
  const Case cases[] = {
      {"deno", "2.2.12", true},  {"deno", "1.46.3", true},   {"deno", "2.3.0", false},
      {"deno", "2.3", false},    {"deno", "2.10.1", false},  {"deno", std::nullopt, false},
      {"deno", "canary", false}, {"yt-dlp", "2.0.0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(too_old(c.engine, c.version), c.old) << c.engine << " " << c.version.value_or("-");
}

}  // namespace
}  // namespace tolvane::engine
