#include "engine/info.h"

#include "engine/locate.h"
#include "engine/run.h"
#include "engine/text.h"
#include "engine/video_info.h"
#include "platform/process.h"
#include "text/utf8.h"

namespace tolvane::engine {

std::expected<Json, std::string> get_video_info(shell::App& app, const std::string& url) {
  auto engine = engine_path(app, platform::engine_file_name());
  if (!engine) return std::unexpected(engine.error());

  std::vector<std::string> args = common_engine_args(app);
  // The address comes last, after the end of the options, so no address reads as an option.
  args.insert(args.end(), {"-J", "--no-playlist", "--", url});

  auto run = collect(*engine, args, platform::ErrorOutput::pipe);
  if (!run) return std::unexpected("엔진 실행 실패: " + run.error());
  if (run->exit_code != 0) {
    auto line = last_error_line(text::to_valid_utf8(run->err));
    return std::unexpected(line ? std::move(*line)
                                : std::string("영상 정보를 가져오지 못했습니다."));
  }
  auto info = video_info_from_document(run->out);
  if (!info) return std::unexpected("정보 해석 실패: " + info.error());
  return info;
}

}  // namespace tolvane::engine
