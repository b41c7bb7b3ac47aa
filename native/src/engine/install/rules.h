#pragma once
// The rules for installing engines from their official releases, free of any network or file:
// which asset each platform takes, where its checksum is published and how to read it, how
// versions compare, which addresses may be fetched, and which engines an install looks at.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::engine {

// The engines Tolvane can look after, in the order they are always listed.
inline constexpr std::string_view managed_engine_names[] = {"yt-dlp", "deno", "ffmpeg"};

// How an engine's published checksum is found.
enum class ChecksumFile {
  list,       // one file for the whole release, a line per asset ("HEX  NAME" or "HEX *NAME")
  per_asset,  // ASSET + ".sha256sum", holding that asset's hash alone in any of the known layouts
};

// One engine's release asset for one platform.
struct EngineAsset {
  std::string engine;  // "yt-dlp", "deno" or "ffmpeg"
  std::string owner;   // the releasing project on the release site
  std::string repo;
  std::string name;       // the asset's file name
  std::string checksums;  // the file its checksum is published in
  ChecksumFile checksum_layout = ChecksumFile::list;
  // The project's detached signature of the checksum file, where it signs it.
  std::string signature;
  bool zipped = false;                   // an archive: files are its entries of those names
  std::vector<std::string> files;        // what the engine puts in the managed folder
  std::optional<std::string> fixed_tag;  // a release that always carries the same tag
  // A release rebuilt daily under one tag (ffmpeg's builds): up to date when the installed asset's
  // hash is the published one, or when it was installed less than rebuild_days ago.
  bool same_by_checksum = false;
  std::uint64_t max_bytes = 0;           // a download larger than this is refused
  std::uint64_t max_unpacked_bytes = 0;  // a file taken out of the archive larger than this too
};

// The engine's asset for platform (as platform::platform_name() gives it); nothing when Tolvane
// does not install that engine there (ffmpeg on Linux, where the system's is used).
std::optional<EngineAsset> engine_asset(std::string_view engine, std::string_view platform);

// The engine's executable file name on platform: "deno" or "deno.exe".
std::string executable_name(std::string_view engine, std::string_view platform);

// The published hash of asset in the text of a checksum file, as 64 lower-case hexadecimal digits.
// A list must name the asset; a per-asset file must hold exactly one hash (a sha256sum line or a
// PowerShell Get-FileHash table).
std::expected<std::string, std::string> published_checksum(std::string_view text,
                                                           std::string_view asset,
                                                           ChecksumFile layout);

// Compares dotted numeric versions ("2026.12.01", "2026.12.01.123456", "2.1.4"); missing parts
// count as 0. Nothing when either is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The version a release tag stands for ("v2.1.4" -> "2.1.4"; yt-dlp's tags are their versions).
std::string version_from_tag(std::string_view engine, std::string_view tag);

// The version in an engine's own report: the first line of "yt-dlp --version", the word after
// "deno" in "deno --version", the word after "version" in "ffmpeg -version". Nothing when the
// report does not have that shape.
std::optional<std::string> version_from_report(std::string_view engine, std::string_view report);

// The base address of the release site: TOLVANE_RELEASES when set (value), else
// https://github.com. Only https, or plain http to 127.0.0.1, is accepted. No trailing slash.
std::expected<std::string, std::string> release_base(std::optional<std::string_view> value);

// Whether next may be fetched after previous (empty for the first address): https always; plain
// http only to 127.0.0.1 and only after an address that was also plain http to 127.0.0.1.
std::expected<void, std::string> check_hop(std::string_view previous, std::string_view next);

// How many redirects one fetch follows at most.
inline constexpr int max_redirects = 10;

// A redirect's Location resolved against the address that answered with it.
std::string resolve_location(std::string_view current, std::string_view location);

// Whether tag is one an install accepts: 1 to 64 of A-Z, a-z, 0-9, '.', '_', '+' and '-'.
bool acceptable_tag(std::string_view tag);

// The tag in the address the latest release redirects to (".../releases/tag/TAG"): its last path
// segment, percent-decoded. An error when the address is not a release's page or the tag is not
// acceptable_tag.
std::expected<std::string, std::string> tag_from_location(std::string_view address);

// Release pages' addresses.
std::string latest_release_url(std::string_view base, const EngineAsset& asset);
std::string download_url(std::string_view base, const EngineAsset& asset, std::string_view tag,
                         std::string_view file);

// How long a build of a release rebuilt daily is kept before the next one is fetched.
inline constexpr int rebuild_days = 30;

// What one engine needs, from what is installed and what the release publishes. For a release
// rebuilt daily, days_installed (how long ago the installed build was put in place) keeps a build
// younger than rebuild_days, unless renew (the user asked for an update).
enum class InstallNeed { install, up_to_date };
InstallNeed install_need(const EngineAsset& asset, const std::optional<std::string>& installed,
                         const std::optional<std::string>& installed_sha256,
                         std::string_view latest_version, std::string_view published_sha256,
                         std::optional<long> days_installed = std::nullopt, bool renew = false);

// The date as engines.json keeps it ("2026-12-17"), and the days from such a date to today; nothing
// when the text is no such date.
std::string date_text(std::chrono::sys_days day);
std::optional<long> days_since(std::string_view date, std::chrono::sys_days today);

// What a release rebuilt daily is told while its release is missing (it is re-created daily).
std::string being_rebuilt(std::string_view engine);

// The engines an install looks at: those asked for (any unknown name is an error naming it), or by
// default every engine this platform installs.
std::expected<std::vector<std::string>, std::string> engines_to_look_at(
    const std::optional<std::vector<std::string>>& asked, std::string_view platform);

// What the status says of an engine that was not found, when there is something to say.
std::optional<std::string> missing_note(std::string_view engine, std::string_view platform);

// Why Tolvane does not install engine on platform (engine_asset gives nothing there).
std::string not_installed_here(std::string_view engine, std::string_view platform);

// The oldest deno yt-dlp supports: an older one counts as outdated, and not as found.
inline constexpr std::string_view oldest_deno = "2.3.0";

// Whether a found engine of that version is too old to be used (deno before oldest_deno; a deno
// whose version cannot be read is taken as usable).
bool too_old(std::string_view engine, const std::optional<std::string>& version);

}  // namespace tolvane::engine
