/*
 * Chooses the release asset of an engine, vets the addresses it may be fetched from and decides
 * whether an install is due. The EngineAsset made by engine_asset feeds the rest: its owner and
 * repo go into the release addresses, its checksum layout suits published_checksum, and its
 * same_by_checksum flag picks the rule install_need applies. Address checks rest on split_address,
 * and readers of checksum files and version reports rest on lines and words. Those helpers return
 * views into the caller's text, which must outlive them. No state is kept between calls, and
 * failures come back as an empty optional or as a message for the user.
 */
#include "engine/install/rules.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace tolvane::engine {

namespace {

// The 64-bit type carries into the limits computed from it: 1024 * mib is 1073741824 bytes.
constexpr std::uint64_t mib = 1024 * 1024;

bool is_windows(std::string_view platform) { return platform.starts_with("windows"); }

// Both letter cases pass, so callers lower the digits before they compare or return them.
bool is_hex64(std::string_view word) {
  return word.size() == 64 && std::ranges::all_of(word, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Splits at runs of spaces, tabs and carriage returns. Counting '\r' as a blank keeps it off the
// last word of a line that ended in CRLF.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    // Trailing blanks leave end equal to i, and no empty word is added for them.
    if (end > i) out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

// An empty line in the middle is kept as an empty view, but a final newline adds no line after it:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    // The last line has no newline: substr has already taken the whole remainder, and nl + 1 would
    // wrap to 0 and never shorten the text.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Takes both kinds of slash, so "./name" and a Windows path both come down to the file name.
std::string_view last_component(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The views point into the address given to split_address; only the scheme is a copy, because it
// is lowered.
struct Address {
  std::string scheme;  // lower case
  std::string_view authority;
  std::string_view host;
  std::string_view rest;  // path, query and fragment
};

std::optional<Address> split_address(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Address a;
  a.scheme = lower(url.substr(0, colon));
  std::string_view after = url.substr(colon + 3);
  const std::size_t end = after.find_first_of("/?#");
  a.authority = after.substr(0, end);
  a.rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
  std::string_view host = a.authority;
  // The host begins after the last '@'. Text before it that merely looks like a host is therefore
  // not taken for one.
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
    host.remove_prefix(at + 1);
  // A bracketed IPv6 host has colons of its own, so it is cut at the bracket and not at a port.
  // Without a closing bracket, npos + 1 is 0, the host comes out empty and the address is rejected
  // below.
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else if (const std::size_t port = host.rfind(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  a.host = host;
  if (a.host.empty()) return std::nullopt;
  return a;
}

// The host is compared as text, so "localhost" does not pass. The port is free, since
// split_address has removed it from the host.
bool is_local_http(const Address& a) {
  return a.scheme == "http" && a.host == "127.0.0.1" &&
         a.authority.find('@') == std::string_view::npos;
}

// An escape that does not parse stays in the output as it is; the decoded text may hold any byte,
// so callers must check the result and not the input.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 must still be an index in the text: in "a%2B" the escape starts at 1, and 3 < 4 lets
    // it through.
    if (text[i] == '%' && i + 2 < text.size()) {
      int value = 0;
      const auto [p, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (ec == std::errc() && p == text.data() + i + 3) {
        out.push_back(static_cast<char>(value));
        // Skips the two digits; the loop's own step then passes the percent sign.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // A plain char may be negative for bytes above 127, which would make a bad index into digits.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
        u == '.' || u == '_' || u == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High half first: '+' is 0x2B, which gives "%2B".
      out.push_back(digits[u >> 4]);
      out.push_back(digits[u & 15]);
    }
  }
  return out;
}

}  // namespace

std::optional<EngineAsset> engine_asset(std::string_view engine, std::string_view platform) {
  const bool windows = is_windows(platform);
  const bool arm = platform == "linux-aarch64";
  // Must come before the branches below: they treat whatever is neither Windows nor arm as x86-64
  // Linux, so an unknown platform would get that build.
  if (platform != "linux-x86_64" && platform != "linux-aarch64" && platform != "windows-x86_64")
    return std::nullopt;
  EngineAsset a;
  a.engine = engine;
  if (engine == "yt-dlp") {
    a.owner = "yt-dlp";
    a.repo = "yt-dlp";
    a.name = windows ? "yt-dlp.exe" : arm ? "yt-dlp_linux_aarch64" : "yt-dlp_linux";
    a.checksums = "SHA2-256SUMS";
    a.signature = "SHA2-256SUMS.sig";
    a.files = {executable_name(engine, platform)};
    a.max_bytes = 512 * mib;
  } else if (engine == "deno") {
    a.owner = "denoland";
    a.repo = "deno";
    a.name = windows ? "deno-x86_64-pc-windows-msvc.zip"
             : arm   ? "deno-aarch64-unknown-linux-gnu.zip"
                     : "deno-x86_64-unknown-linux-gnu.zip";
    // Derived from a.name, which must be set by now.
    a.checksums = a.name + ".sha256sum";
    a.checksum_layout = ChecksumFile::per_asset;
    a.zipped = true;
    a.files = {executable_name(engine, platform)};
    // The zip is about 45 MiB and the runtime in it about 130 MiB.
    a.max_bytes = 256 * mib;
    // Four times 256 MiB, so one unpacked file may take up to 1024 MiB.
    a.max_unpacked_bytes = 4 * a.max_bytes;
  } else if (engine == "ffmpeg" && windows) {
    a.owner = "yt-dlp";
    a.repo = "FFmpeg-Builds";
    a.name = "ffmpeg-master-latest-win64-gpl.zip";
    a.checksums = "checksums.sha256";
    a.zipped = true;
    a.files = {"ffmpeg.exe", "ffprobe.exe"};
    // With a tag that stays the same, the tag cannot tell one build from the next; the hash does
    // that instead.
    a.fixed_tag = "latest";
    a.same_by_checksum = true;
    // The zip is about 200 MiB, each of its programs about 130 MiB.
    a.max_bytes = 1024 * mib;
    a.max_unpacked_bytes = 1024 * mib;
  } else {
    return std::nullopt;
  }
  return a;
}

std::string executable_name(std::string_view engine, std::string_view platform) {
  return std::string(engine) + (is_windows(platform) ? ".exe" : "");
}

// Collects at most one hash per line, then judges the collection by layout. In a list the first
// line naming the asset wins, even if a later one names it again.
std::expected<std::string, std::string> published_checksum(std::string_view text,
                                                           std::string_view asset,
                                                           ChecksumFile layout) {
  std::vector<std::string> found;
  for (const auto line : lines(text)) {
    const auto w = words(line);
    for (std::size_t i = 0; i < w.size(); ++i) {
      // Words that are not hashes are passed over, so a label or an algorithm name before the hash
      // does no harm.
      if (!is_hex64(w[i])) continue;
      if (layout == ChecksumFile::list) {
        // sha256sum marks a file read in binary mode with a star before its name.
        if (i + 1 >= w.size()) continue;
        std::string_view name = w[i + 1];
        if (name.starts_with('*')) name.remove_prefix(1);
        if (last_component(name) != asset) continue;
      }
      found.push_back(lower(w[i]));
      break;
    }
  }
  if (layout == ChecksumFile::list) {
    if (found.empty())
      return std::unexpected("The published checksums do not list " + std::string(asset) + ".");
  } else {
    // Sorting puts equal hashes side by side for unique. One hash written twice still counts as
    // one, while two different hashes are an error, since nothing tells which belongs to the
    // asset.
    std::ranges::sort(found);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    if (found.size() != 1)
      return std::unexpected("The published checksum of " + std::string(asset) +
                             " could not be read.");
  }
  return found.front();
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  // Reads every part as a whole number. An empty part ("2..1", "2."), a letter or a number beyond
  // 64 bits makes the whole version unreadable.
  auto parts = [](std::string_view v) -> std::optional<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> out;
    if (v.empty()) return std::nullopt;
    while (true) {
      const std::size_t dot = v.find('.');
      const std::string_view part = v.substr(0, dot);
      std::uint64_t n = 0;
      const auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
      if (part.empty() || ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
      out.push_back(n);
      if (dot == std::string_view::npos) return out;
      v.remove_prefix(dot + 1);
    }
  };
  const auto x = parts(a);
  const auto y = parts(b);
  if (!x || !y) return std::nullopt;
  // The shorter version is padded with zeros, so "2.1" equals "2.1.0", and "2026.12.01" is less
  // than "2026.12.01.123456" because 0 < 123456.
  const std::size_t n = std::max(x->size(), y->size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t l = i < x->size() ? (*x)[i] : 0;
    const std::uint64_t r = i < y->size() ? (*y)[i] : 0;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

std::string version_from_tag(std::string_view engine, std::string_view tag) {
  // A tag of just "v" is left alone, so the version never becomes empty through this cut.
  if (engine == "deno" && tag.size() > 1 && tag.front() == 'v') tag.remove_prefix(1);
  return std::string(tag);
}

std::optional<std::string> version_from_report(std::string_view engine, std::string_view report) {
  const auto all = lines(report);
  if (all.empty()) return std::nullopt;
  const auto w = words(all.front());
  if (engine == "yt-dlp") {
    // A first line of several words is more likely a message than a version, so it is not taken.
    if (w.size() != 1) return std::nullopt;
    return std::string(w[0]);
  }
  const std::string_view before = engine == "deno" ? "deno" : "version";
  // Stops one short of the end because the version is the word after the match.
  for (std::size_t i = 0; i + 1 < w.size(); ++i)
    if (w[i] == before) return std::string(w[i + 1]);
  return std::nullopt;
}

std::expected<std::string, std::string> release_base(std::optional<std::string_view> value) {
  if (!value || value->empty()) return std::string("https://github.com");
  std::string base(*value);
  while (base.ends_with('/')) base.pop_back();
  const auto a = split_address(base);
  const bool fine = a && a->authority.find('@') == std::string_view::npos &&
                    (a->scheme == "https" || is_local_http(*a)) &&
                    a->rest.find_first_of("?#") == std::string_view::npos;
  if (!fine)
    return std::unexpected(
        "TOLVANE_RELEASES must be an https:// address, or http://127.0.0.1 for a server on this "
        "computer; it is '" +
        std::string(*value) + "'.");
  return base;
}

std::expected<void, std::string> check_hop(std::string_view previous, std::string_view next) {
  const auto to = split_address(next);
  if (to && to->scheme == "https") return {};
  if (to && is_local_http(*to)) {
    // For a first address the target stands in for its own predecessor, so a local base can be
    // fetched at all. A redirect from https to local http fails here.
    const auto from = previous.empty() ? to : split_address(previous);
    if (from && is_local_http(*from)) return {};
  }
  return std::unexpected("Refused to fetch " + std::string(next) +
                         ": engines are only fetched over https.");
}

// Tries the forms from the most complete to the least: full address, "//host/path", "/path",
// "?query", then a name relative to the current folder. Dot segments such as "../" are not folded.
// The result is not vetted here; that is check_hop's part.
std::string resolve_location(std::string_view current, std::string_view location) {
  if (location.find("://") != std::string_view::npos &&
      location.find("://") < location.find_first_of("/?#"))
    return std::string(location);
  const auto a = split_address(current);
  if (!a) return std::string(location);
  if (location.starts_with("//")) return a->scheme + ":" + std::string(location);
  const std::string origin = a->scheme + "://" + std::string(a->authority);
  if (location.starts_with('/')) return origin + std::string(location);
  std::string_view path = a->rest.substr(0, a->rest.find_first_of("?#"));
  if (location.starts_with('?')) return origin + std::string(path) + std::string(location);
  const std::size_t slash = path.rfind('/');
  // From "/a/b/c" the folder is "/a/b/"; an address without a path gets "/".
  const std::string_view folder = slash == std::string_view::npos ? "/" : path.substr(0, slash + 1);
  return origin + std::string(folder) + std::string(location);
}

bool acceptable_tag(std::string_view tag) {
  return !tag.empty() && tag.size() <= 64 && std::ranges::all_of(tag, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-';
  });
}

std::expected<std::string, std::string> tag_from_location(std::string_view address) {
  const auto a = split_address(address);
  const std::string_view path = a ? a->rest.substr(0, a->rest.find_first_of("?#")) : "";
  const std::size_t at = path.rfind("/releases/tag/");
  if (at != std::string_view::npos) {
    // 14 is the length of "/releases/tag/".
    const std::string_view segment = path.substr(at + 14);
    const std::string tag = percent_decode(segment);
    // Tested after decoding, so an encoded slash ("%2F") is refused like a plain one. "." and ".."
    // consist of allowed characters but mean folders in a path, hence the separate test.
    if (acceptable_tag(tag) && tag != "." && tag != "..") return tag;
    // The address may hold anything: it is not repeated.
    return std::unexpected(std::string(
        "The release site named a latest release whose tag is not a plain version name (at most "
        "64 letters, digits, '.', '_', '+' and '-'); nothing was fetched from it."));
  }
  return std::unexpected("The latest release could not be found: the release site sent " +
                         std::string(address) + ".");
}

std::string latest_release_url(std::string_view base, const EngineAsset& asset) {
  return std::string(base) + "/" + asset.owner + "/" + asset.repo + "/releases/latest";
}

std::string download_url(std::string_view base, const EngineAsset& asset, std::string_view tag,
                         std::string_view file) {
  // The tag is encoded because acceptable_tag allows '+', which goes out as "%2B".
  return std::string(base) + "/" + asset.owner + "/" + asset.repo + "/releases/download/" +
         percent_encode(tag) + "/" + percent_encode(file);
}

InstallNeed install_need(const EngineAsset& asset, const std::optional<std::string>& installed,
                         const std::optional<std::string>& installed_sha256,
                         std::string_view latest_version, std::string_view published_sha256,
                         std::optional<long> days_installed, bool renew) {
  if (asset.same_by_checksum) {
    if (!installed) return InstallNeed::install;
    // Both sides are lowered, so a difference in letter case alone does not cause a download.
    if (installed_sha256 && lower(*installed_sha256) == lower(published_sha256))
      return InstallNeed::up_to_date;
    // A build 29 days old is kept and one of 30 is replaced. An unknown age, or a negative one
    // from a date in the future, does not count as young.
    const bool young = days_installed && *days_installed >= 0 && *days_installed < rebuild_days;
    return young && !renew ? InstallNeed::up_to_date : InstallNeed::install;
  }
  if (!installed) return InstallNeed::install;
  const auto order = compare_versions(*installed, latest_version);
  // An installed version newer than the release is kept, never downgraded. When either version
  // cannot be read there is no order, and the engine is installed.
  return order && *order >= 0 ? InstallNeed::up_to_date : InstallNeed::install;
}

std::string date_text(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

// Expects exactly YYYY-MM-DD. A date after today gives a negative count, which install_need
// handles.
std::optional<long> days_since(std::string_view date, std::chrono::sys_days today) {
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t n, auto& out) {
    const auto [p, ec] = std::from_chars(date.data() + at, date.data() + at + n, out);
    // The whole field must be used up, so "2026-1x-05" fails.
    return ec == std::errc() && p == date.data() + at + n;
  };
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m),
                                        std::chrono::day(d)};
  // Refuses days the calendar lacks, such as 2026-02-30.
  if (!ymd.ok()) return std::nullopt;
  return (today - std::chrono::sys_days(ymd)).count();
}

std::string being_rebuilt(std::string_view engine) {
  return std::string(engine) + "'s release is being rebuilt; try again in a few minutes.";
}

// Walks the known names rather than the asked ones, so the result has their fixed order and
// repeated names collapse into one. An engine asked for by name is kept even where engine_asset
// has nothing for it; an empty request gives an empty list.
std::expected<std::vector<std::string>, std::string> engines_to_look_at(
    const std::optional<std::vector<std::string>>& asked, std::string_view platform) {
  std::vector<std::string> out;
  for (const auto name : managed_engine_names) {
    if (asked ? std::ranges::find(*asked, name) != asked->end()
              : engine_asset(name, platform).has_value())
      out.emplace_back(name);
  }
  if (asked)
    for (const auto& name : *asked)
      if (std::ranges::find(managed_engine_names, name) == std::end(managed_engine_names))
        return std::unexpected("unknown engine '" + name + "' (known: yt-dlp, deno, ffmpeg)");
  return out;
}

namespace {

// Must name the same platforms as the test at the top of engine_asset.
bool has_official_builds(std::string_view platform) {
  return platform == "linux-x86_64" || platform == "linux-aarch64" || platform == "windows-x86_64";
}

}  // namespace

// This and not_installed_here call each other, but never endlessly: the call here is made only
// without official builds, and in that case the other returns before calling back.
std::optional<std::string> missing_note(std::string_view engine, std::string_view platform) {
  if (!has_official_builds(platform))
    return not_installed_here(engine, platform) + " Install " + std::string(engine) +
           " with your package manager.";
  if (engine == "ffmpeg" && !is_windows(platform))
    return "ffmpeg is not installed. Install the package 'ffmpeg' with your package manager "
           "(sudo apt install ffmpeg).";
  return std::nullopt;
}

std::string not_installed_here(std::string_view engine, std::string_view platform) {
  if (!has_official_builds(platform))
    return "There is no official build of " + std::string(engine) +
           " for this system: its releases are made for x86-64 and aarch64 computers only.";
  return missing_note(engine, platform)
      .value_or("Tolvane does not install " + std::string(engine) + " on this system.");
}

bool too_old(std::string_view engine, const std::optional<std::string>& version) {
  if (engine != "deno" || !version) return false;
  // "2.2.9" gives -1 and is too old; "2.3.0" gives 0 and is not.
  const auto order = compare_versions(*version, oldest_deno);
  return order && *order < 0;
}

}  // namespace tolvane::engine
