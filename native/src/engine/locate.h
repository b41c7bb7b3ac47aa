#pragma once
// Where the engine and the media tool are found, and the options every engine run shares.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace tolvane::engine {

// The places searched for a file, in order: R/binaries, R, E/binaries, E, P/binaries, then the
// extra folders (PATH on Linux). Any of resource_dir and executable may be missing.
std::vector<std::filesystem::path> engine_candidates(
    std::string_view name, const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& executable,
    const std::filesystem::path& project_dir,
    const std::vector<std::filesystem::path>& extra_folders);

// The first candidate that exists, or the sentence saying that name cannot be found.
std::expected<std::string, std::string> first_existing(
    std::string_view name, const std::vector<std::filesystem::path>& candidates,
    const std::function<bool(const std::filesystem::path&)>& exists);

std::string engine_not_found(std::string_view name);

// The folder of the engines Tolvane installed itself: the data folder's engines/. Nothing when
// the system gives no data folder.
std::optional<std::filesystem::path> managed_folder();

// The folder every engine run puts first in its PATH: the managed folder when it holds deno, so
// that the engine finds its JavaScript runtime without an argument of its own.
std::optional<std::filesystem::path> runtime_path_first();

// Where an engine file was found: the managed folder, a folder of PATH, or beside or inside the
// application.
enum class EngineSource { managed, system, bundled };

// The word the engines' status gives for a source.
const char* source_name(EngineSource source);

// A file found by the engine search, and where it came from.
struct FoundEngine {
  std::string path;
  EngineSource source;
};

// The engine search for a file name (the engine's, the media tool's or the runtime's): the managed
// folder first, then the candidates in their order.
std::expected<FoundEngine, std::string> find_engine(const shell::App& app, std::string_view name);

// The full path of the engine file name (engine_file_name() or media_tool_file_name()).
std::expected<std::string, std::string> engine_path(const shell::App& app, std::string_view name);

// The folder that holds the media tool, when it is found.
std::optional<std::string> ffmpeg_location(const shell::App& app);

// The options shared by the information and download runs; the media tool's folder only when it
// is found.
std::vector<std::string> common_engine_args(const std::optional<std::string>& ffmpeg_folder);
std::vector<std::string> common_engine_args(const shell::App& app);

}  // namespace tolvane::engine
