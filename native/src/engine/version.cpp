#include "engine/version.h"

#include "engine/locate.h"
#include "engine/run.h"
#include "engine/text.h"
#include "platform/process.h"

namespace tolvane::engine {

std::expected<Json, std::string> engine_info(shell::App& app) {
  auto engine = engine_path(app, platform::engine_file_name());
  if (!engine) return std::unexpected(engine.error());

  const std::string args[] = {"--version"};
  auto run = collect(*engine, args, platform::ErrorOutput::null_device);
  std::string version = run ? std::string(trim(decode_lossy(run->out))) : std::string("unknown");

  Json info = Json::object();
  info["ytdlp_version"] = std::move(version);
  info["ffmpeg_ready"] = ffmpeg_location(app).has_value();
  return info;
}

std::expected<std::string, std::string> update_engine(shell::App& app) {
  auto engine = engine_path(app, platform::engine_file_name());
  if (!engine) return std::unexpected(engine.error());

  const std::string args[] = {"-U"};
  auto run = collect(*engine, args, platform::ErrorOutput::pipe);
  if (!run) return std::unexpected("업데이트 실행 실패: " + run.error());
  std::string report(trim(decode_lossy(run->out)));
  if (report.empty()) report = trim(decode_lossy(run->err));
  return report;
}

}  // namespace tolvane::engine
