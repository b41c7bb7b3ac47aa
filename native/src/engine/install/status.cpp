// The engines' status: what is installed here and, with a check, what their releases offer.
#include <thread>
#include <vector>

#include "engine/install/engines.h"
#include "engine/install/managed_folder.h"
#include "engine/install/releases.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace tolvane::engine {

namespace {

// The stops of the release checks under way: cancel_checks reaches them all.
std::mutex checks_mutex;
// Borrowed pointers, each owned by a CheckStop; read and changed only while checks_mutex is held.
std::vector<std::atomic<bool>*> checks;

// One check's stop, known to cancel_checks while the check runs.
class CheckStop {
 public:
  CheckStop() {
    std::lock_guard lock(checks_mutex);
    checks.push_back(&flag_);
  }
  // Takes the pointer out before the flag is destroyed. While cancel_checks holds the lock this
  // waits, so no dead flag is written to.
  ~CheckStop() {
    std::lock_guard lock(checks_mutex);
    std::erase(checks, &flag_);
  }
  // A copy would have a flag of its own that is not in the list, and its destructor would find
  // nothing to erase.
  CheckStop(const CheckStop&) = delete;
  CheckStop& operator=(const CheckStop&) = delete;
  [[nodiscard]] const std::atomic<bool>& flag() const { return flag_; }

 private:
  // Atomic because cancel_checks may set it from another thread while the check reads it.
  std::atomic<bool> flag_{false};
};

}  // namespace

// Reaches the checks registered at this moment; one that starts later has a fresh flag and runs
// on.
void cancel_checks() {
  std::lock_guard lock(checks_mutex);
  for (auto* flag : checks) *flag = true;
}

// Looks up the local engines in parallel, then builds the entries one after another, asking the
// releases in the same loop when check is set. Failures of the check end up in check_error, so the
// local part of the answer is still given.
Json engines_status(const shell::App& app, bool check) {
  const std::string_view platform = platform::platform_name();
  // Sized before the threads start: each writes its own element, so no lock is needed and nothing
  // is moved. The jthreads join at the end of the block, before locals is read.
  std::vector<Local> locals(std::size(managed_engine_names));
  {
    // Each engine reports its version at its own pace: ask them all at once.
    std::vector<std::jthread> askers;
    for (std::size_t i = 0; i < locals.size(); ++i)
      askers.emplace_back([&, i] { locals[i] = look(app, managed_engine_names[i]); });
  }

  Json answer = Json::object();
  const auto folder = managed_folder();
  answer["folder"] = folder ? Json(platform::path_to_utf8(*folder)) : Json(nullptr);
  Json entries = Json::array();
  std::optional<std::string> check_error;
  const auto base = check ? base_address() : std::expected<std::string, std::string>("");
  if (!base) check_error = base.error();
  const Json manifest = folder ? read_manifest(*folder) : Json::object();
  const CheckStop stop;

  for (const auto& local : locals) {
    const auto asset = engine_asset(local.name, platform);
    // Found but unusable (a deno older than yt-dlp supports) is not found: an install is offered.
    const bool old = local.found && too_old(local.name, local.version);
    Json entry = Json::object();
    entry["name"] = local.name;
    entry["found"] = local.found && !old;
    entry["path"] = local.found ? Json(local.found->path) : Json(nullptr);
    entry["version"] = optional_json(local.version);
    entry["source"] = local.found ? Json(source_name(local.found->source)) : Json(nullptr);
    entry["managed"] = local.found && local.found->source == EngineSource::managed;
    entry["updatable"] = asset.has_value();
    entry["note"] = old ? Json(local.name + " " + local.version.value_or("") + " is older than " +
                               std::string(oldest_deno) +
                               ", the oldest yt-dlp supports; install a current one.")
                    : local.found ? Json(nullptr)
                                  : optional_json(missing_note(local.name, platform));
    if (check) {
      entry["latest"] = nullptr;
      // Set before the release is asked, so a deno that is too old stays outdated even if the
      // check fails.
      entry["outdated"] = old;
      entry["download_size"] = nullptr;
      // The first error ends the asking for the engines after it; their entries keep the null
      // values set above.
      if (asset && base && !check_error) {
        auto offer = ask_release(*base, *asset, stop.flag());
        // Looked at before the offer, so a cancelled check is reported as such and not as the
        // failure the cancelling may have caused.
        if (stop.flag()) {
          check_error = "The check was cancelled.";
        } else if (!offer) {
          check_error = offer.error();
        } else {
          entry["latest"] = offer->version;
          entry["outdated"] =
              old ||
              (local.found && install_need(*asset, local.version, managed_sha256(local, manifest),
                                           offer->version, offer->sha256) == InstallNeed::install);
          // An unknown size is no error: the field stays null and the check goes on.
          if (const auto size = download_size(*base, *asset, offer->tag, stop.flag()))
            entry["download_size"] = *size;
        }
      }
    }
    entries.push_back(std::move(entry));
  }
  answer["engines"] = std::move(entries);
  // Present only when a check was asked for, and null when it met no error.
  if (check) answer["check_error"] = optional_json(check_error);
  return answer;
}

}  // namespace tolvane::engine
