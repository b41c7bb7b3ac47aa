#include "engine/locate.h"

#include "platform/process.h"

#ifndef TOLVANE_PROJECT_DIR
#error "TOLVANE_PROJECT_DIR must name the native project folder"
#endif

namespace tolvane::engine {

namespace fs = std::filesystem;

std::vector<fs::path> engine_candidates(std::string_view name,
                                        const std::optional<fs::path>& resource_dir,
                                        const std::optional<fs::path>& executable,
                                        const fs::path& project_dir,
                                        const std::vector<fs::path>& extra_folders) {
  const fs::path file = platform::path_from_utf8(name);
  std::vector<fs::path> list;
  list.reserve(5 + extra_folders.size());
  if (resource_dir) {
    list.push_back(*resource_dir / "binaries" / file);
    list.push_back(*resource_dir / file);
  }
  if (executable && executable->has_parent_path()) {
    const fs::path folder = executable->parent_path();
    list.push_back(folder / "binaries" / file);
    list.push_back(folder / file);
  }
  list.push_back(project_dir / "binaries" / file);
  for (const auto& folder : extra_folders) list.push_back(folder / file);
  return list;
}

std::string engine_not_found(std::string_view name) {
  return "'" + std::string(name) + "' 엔진 파일을 찾을 수 없습니다.";
}

std::expected<std::string, std::string> first_existing(
    std::string_view name, const std::vector<fs::path>& candidates,
    const std::function<bool(const fs::path&)>& exists) {
  for (const auto& candidate : candidates)
    if (exists(candidate)) return platform::path_to_utf8(candidate);
  return std::unexpected(engine_not_found(name));
}

std::expected<std::string, std::string> engine_path(const shell::App& app, std::string_view name) {
  const auto candidates =
      engine_candidates(name, app.resource_dir(), platform::executable_path(),
                        platform::path_from_utf8(TOLVANE_PROJECT_DIR),
                        platform::extra_engine_folders());
  return first_existing(name, candidates, platform::path_exists);
}

std::optional<std::string> ffmpeg_location(const shell::App& app) {
  auto found = engine_path(app, platform::media_tool_file_name());
  if (!found) return std::nullopt;
  const fs::path path = platform::path_from_utf8(*found);
  if (!path.has_parent_path()) return std::nullopt;
  return platform::path_to_utf8(path.parent_path());
}

std::vector<std::string> common_engine_args(const std::optional<std::string>& ffmpeg_folder) {
  std::vector<std::string> args{"--ignore-config", "--no-color", "--no-warnings", "--encoding",
                                "utf-8"};
  if (ffmpeg_folder) {
    args.emplace_back("--ffmpeg-location");
    args.push_back(*ffmpeg_folder);
  }
  return args;
}

std::vector<std::string> common_engine_args(const shell::App& app) {
  return common_engine_args(ffmpeg_location(app));
}

}  // namespace tolvane::engine
