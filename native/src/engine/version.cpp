#include "engine/version.h"

#include "engine/engines.h"
#include "engine/locate.h"
#include "engine/run.h"
#include "platform/process.h"
#include "text/utf8.h"

namespace tolvane::engine {

std::expected<Json, std::string> engine_info(shell::App& app) {
  auto engine = engine_path(app, platform::engine_file_name());
  if (!engine) return std::unexpected(engine.error());

  const std::string args[] = {"--version"};
  auto run = collect(*engine, args, platform::ErrorOutput::null_device);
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
  const auto hold = gate.hold();
  if (!hold) return std::unexpected(hold.error());
  const auto results = install_engines(
      app, {"yt-dlp"},
      [](std::string_view, std::string_view, std::uint64_t, std::optional<std::uint64_t>) {},
      gate.cancelled());
  const InstallResult& result = results.front();
  const std::string version = result.version.value_or("unknown");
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
  if (report.empty()) report = text::trim(text::to_valid_utf8(run->err));
  return report;
}

}  // namespace tolvane::engine
