#include "engine/info.h"

#include "engine/locate.h"
#include "engine/run.h"
#include "engine/text.h"
#include "engine/video_info.h"
#include "platform/process.h"
#include "text/utf8.h"

namespace tolvane::engine {

namespace {

// Runs the engine with the common arguments, then query, then the end of the options and the
// address (so that no address reads as an option), and reads what it prints with read.
std::expected<Json, std::string> query(shell::App& app, const std::string& url,
                                       std::initializer_list<const char*> options,
                                       std::expected<Json, std::string> (*read)(std::string_view)) {
  auto engine = engine_path(app, platform::engine_file_name());
  if (!engine) return std::unexpected(engine.error());

  std::vector<std::string> args = common_engine_args(app);
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"--", url});

  auto run = collect(*engine, args, platform::ErrorOutput::pipe);
  if (!run) return std::unexpected("엔진 실행 실패: " + run.error());
  if (run->exit_code != 0) {
    auto line = last_error_line(text::to_valid_utf8(run->err));
    return std::unexpected(line ? std::move(*line)
                                : std::string("영상 정보를 가져오지 못했습니다."));
  }
  auto info = read(run->out);
  if (!info) return std::unexpected("정보 해석 실패: " + info.error());
  return info;
}

}  // namespace

std::expected<Json, std::string> get_video_info(shell::App& app, const std::string& url) {
  return query(app, url, {"-J", "--no-playlist"}, video_info_from_document);
}

std::expected<Json, std::string> get_playlist_info(shell::App& app, const std::string& url) {
  // Flat: the entries as the playlist lists them, without opening each one.
  return query(app, url, {"--flat-playlist", "-J", "--yes-playlist"}, playlist_info_from_document);
}

}  // namespace tolvane::engine
