/*
 * Finds the engine programs on disk and builds the options that engine runs share.
 * engine_candidates only lists paths; find_engine puts the managed folder in front, takes the
 * first path that exists and derives its source from its position in the list. engine_path and
 * ffmpeg_location narrow that result to a path and to a folder, which common_engine_args passes
 * on. No result is kept here, so each call searches the disk again.
 */
#include "engine/locate.h"

#include "engine/install/rules.h"
#include "platform/folders.h"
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
  // The name must be relative, normally a bare file name: operator/ drops the folder when its
  // right side is absolute.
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
  // These must stay last, because find_engine recognises them by counting from the end of the
  // list.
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

std::optional<fs::path> managed_folder() {
  auto data = platform::app_data_dir();
  if (!data) return std::nullopt;
  return *data / "engines";
}

std::optional<fs::path> runtime_path_first() {
  auto folder = managed_folder();
  if (!folder) return std::nullopt;
  const fs::path runtime =
      *folder / platform::path_from_utf8(executable_name("deno", platform::platform_name()));
  // A managed folder without the runtime gives nothing, even when it holds other engines.
  if (!platform::path_exists(runtime)) return std::nullopt;
  return folder;
}

const char* source_name(EngineSource source) {
  switch (source) {
    case EngineSource::managed:
      return "managed";
    case EngineSource::system:
      return "system";
    case EngineSource::bundled:
      return "bundled";
  }
  return "bundled";
}

std::expected<FoundEngine, std::string> find_engine(const shell::App& app, std::string_view name) {
  const auto extra = platform::extra_engine_folders();
  auto candidates = engine_candidates(name, app.resource_dir(), platform::executable_path(),
                                      platform::path_from_utf8(TOLVANE_PROJECT_DIR), extra);
  const auto managed = managed_folder();
  // Inserting at the front makes index 0 the managed file, which the source test below relies on,
  // and leaves the extra folders at the end.
  if (managed) candidates.insert(candidates.begin(), *managed / platform::path_from_utf8(name));
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!platform::path_exists(candidates[i])) continue;
    // With a managed folder, five application paths and two extra folders there are eight
    // candidates: 0 is managed, 1 to 5 are bundled, and 6 and 7 are system, as 6 + 2 >= 8. Without
    // extra folders the second test never holds.
    const EngineSource source = managed && i == 0                       ? EngineSource::managed
                                : i + extra.size() >= candidates.size() ? EngineSource::system
                                                                        : EngineSource::bundled;
    return FoundEngine{platform::path_to_utf8(candidates[i]), source};
  }
  return std::unexpected(engine_not_found(name));
}

std::expected<std::string, std::string> engine_path(const shell::App& app, std::string_view name) {
  auto found = find_engine(app, name);
  if (!found) return std::unexpected(found.error());
  return std::move(found->path);
}

std::optional<std::string> ffmpeg_location(const shell::App& app) {
  auto found = engine_path(app, platform::media_tool_file_name());
  // A missing media tool is no error here: the sentence is dropped and the run goes without
  // --ffmpeg-location.
  if (!found) return std::nullopt;
  const fs::path path = platform::path_from_utf8(*found);
  if (!path.has_parent_path()) return std::nullopt;
  return platform::path_to_utf8(path.parent_path());
}

std::vector<std::string> common_engine_args(const std::optional<std::string>& ffmpeg_folder) {
  // LineRules matches the output by exact wording, so a user's own configuration and colour codes
  // are kept out of it.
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
