#pragma once
// What is installed of each engine here and what its latest release offers: shared by the status
// (engines_status) and the install workflow.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "engine/install/rules.h"
#include "engine/locate.h"
#include "shell/app.h"

namespace tolvane::engine {

// What is installed of one engine, as the engine search finds it.
struct Local {
  std::string name;
  std::optional<FoundEngine> found;
  std::optional<std::string> version;
};

// The engine as the search finds it, with the version it says of itself.
Local look(const shell::App& app, std::string_view engine);

// The release site's address: TOLVANE_RELEASES when set, else the official one.
std::expected<std::string, std::string> base_address();

std::chrono::sys_days today();

// What the latest release offers for one asset.
struct Offer {
  std::string tag;
  std::string version;
  std::string sha256;
};

// The latest release's tag, version and the asset's published checksum, the checksum list's
// signature checked where the engine signs it.
std::expected<Offer, std::string> ask_release(std::string_view base, const EngineAsset& asset,
                                              const std::atomic<bool>& cancel);

// The asset's size as its download announces it, or nothing.
std::optional<std::uint64_t> download_size(std::string_view base, const EngineAsset& asset,
                                           std::string_view tag, const std::atomic<bool>& cancel);

// The days since the managed engine was installed, as engines.json dates it.
std::optional<long> managed_days(const Local& local, const Json& manifest);

// The managed engine's digest as engines.json keeps it.
std::optional<std::string> managed_sha256(const Local& local, const Json& manifest);

// A text, or null.
Json optional_json(const std::optional<std::string>& value);

}  // namespace tolvane::engine
