/*
 * Learns the engine's version and brings it up to date, mostly by running it through collect and
 * reading what it prints. An update first finds the engine in use, then either runs that copy's
 * own -U or installs into the managed folder while holding the install gate. The file check that
 * chooses between the two reads only the file's bytes and its folder, and never runs it.
 */
#include "engine/version.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/install/engines.h"
#include "engine/install/managed_folder.h"
#include "engine/install/rules.h"
#include "engine/locate.h"
#include "engine/run.h"
#include "platform/process.h"
#include "text/utf8.h"

namespace tolvane::engine {

namespace fs = std::filesystem;

std::expected<Json, std::string> engine_info(shell::App& app) {
  auto engine = engine_path(app, platform::engine_file_name());
  if (!engine) return std::unexpected(engine.error());

  const std::string args[] = {"--version"};
  auto run = collect(*engine, args, platform::ErrorOutput::null_device);
  // A run that fails still gives a record, with "unknown" as the version; only an engine that is
  // not found makes engine_info fail.
  std::string version =
      run ? std::string(text::trim(text::to_valid_utf8(run->out))) : std::string("unknown");

  Json info = Json::object();
  info["ytdlp_version"] = std::move(version);
  info["ffmpeg_ready"] = ffmpeg_location(app).has_value();
  return info;
}

namespace {

// Brings the managed copy to the latest release, under the one install gate.
std::expected<std::string, std::string> update_managed_copy(shell::App& app) {
  auto& gate = install_gate();
  // Kept in a named variable so that it lasts until the function returns, past the install and the
  // reading of its result.
  const auto hold = gate.hold();
  if (!hold) return std::unexpected(hold.error());
  const auto results = install_engines(
      app, {"yt-dlp"},
      [](std::string_view, std::string_view, std::uint64_t, std::optional<std::uint64_t>) {},
      gate.cancelled());
  const InstallResult& result = results.front();
  const std::string version = result.version.value_or("unknown");
  // Tested before succeeded(), so an unchanged copy is never reported as a step from one version
  // to another.
  if (result.outcome == InstallOutcome::up_to_date) return "yt-dlp " + version + " is up to date";
  if (succeeded(result.outcome))
    return "yt-dlp " + result.previous.value_or("unknown") + " \u2192 " + version;
  return std::unexpected(result.error.value_or("The update of yt-dlp failed."));
}

}  // namespace

std::expected<std::string, std::string> update_engine(shell::App& app) {
  auto engine = find_engine(app, platform::engine_file_name());
  if (!engine) return std::unexpected(engine.error());
  // A package manager's copy refuses -U, and a copy in a folder we cannot write cannot replace
  // itself: both, like the managed copy, are brought up to date in the managed folder instead.
  if (engine->source == EngineSource::managed || !self_updatable(engine->path))
    return update_managed_copy(app);

  const std::string args[] = {"-U"};
  auto run = collect(engine->path, args, platform::ErrorOutput::pipe);
  if (!run) return std::unexpected("업데이트 실행 실패: " + run.error());
  std::string report(text::trim(text::to_valid_utf8(run->out)));
  // Standard error is the answer only when standard output is blank after trimming, which is why
  // this run pipes it instead of using the null device.
  if (report.empty()) report = text::trim(text::to_valid_utf8(run->err));
  return report;
}

std::optional<std::string> installed_version(const std::string& path, std::string_view engine) {
  const std::string args[] = {engine == "ffmpeg" ? "-version" : "--version"};
  auto run = collect(path, args, platform::ErrorOutput::null_device);
  // collect also succeeds for a non-zero exit, so that case is turned away before the output is
  // read as a version.
  if (!run || run->exit_code != 0) return std::nullopt;
  return version_from_report(engine, text::to_valid_utf8(run->out));
}

bool self_updatable(const std::string& path) {
  const fs::path file = platform::path_from_utf8(path);
  std::error_code ec;
  // With ec given, a missing or unreadable path yields false here instead of throwing.
  if (!fs::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  char start[2] = {};
  in.read(start, 2);
  if (in.gcount() == 2 && start[0] == '#' && start[1] == '!') {
    // A script, unless it is a zip application (a zip's end record lies in its last 64 KiB).
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // The end record is 22 bytes plus a comment of at most 65,535, so 65,558 bytes always reach
    // its start. The minimum keeps the seek inside short files: a 300-byte launcher is read whole,
    // from offset 0.
    const std::streamoff tail = std::min<std::streamoff>(size, 64 * 1024 + 22);
    std::string bytes(static_cast<std::size_t>(tail), '\0');
    in.seekg(size - tail);
    in.read(bytes.data(), tail);
    if (bytes.find(std::string_view("PK\x05\x06", 4)) == std::string::npos) return false;
  }
  // The folder is what counts, since the update replaces the file in it. A bare name such as
  // "yt-dlp" has no parent path and gives false.
  return file.has_parent_path() && folder_is_writable(file.parent_path());
}

}  // namespace tolvane::engine
