/*
 * Installs or renews engines one at a time in the managed folder. For each name, the local copy is
 * compared with the offered release, and a newer or different one is downloaded to a temporary,
 * checked against the published checksum, run once under its temporary name, and only then moved
 * into place and noted in the manifest. Errors travel as text until install_one turns them into a
 * result, and a cancel is recognised by its flag or its text. The gate admits one install at a
 * time, by a flag inside the process and a lock file between processes; install_engines does not
 * take it, so its caller must hold it.
 */
#include "engine/install/engines.h"
#include "engine/install/releases.h"

#include <chrono>
#include <filesystem>

#include "engine/install/fetch.h"
#include "engine/version.h"
#include "engine/install/rules.h"
#include "engine/install/managed_folder.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/zip.h"

namespace tolvane::engine {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// A running executable cannot be replaced on Windows, only renamed.
constexpr bool move_running_aside = true;
#else
// Here a new file can take over the name while a running program keeps the old one open.
constexpr bool move_running_aside = false;
#endif

// A folder that already exists is no error, so this can run before every engine.
std::expected<fs::path, std::string> ready_folder() {
  auto folder = managed_folder();
  if (!folder)
    return std::unexpected(std::string(
        "There is no folder to install engines into: the system names no data folder for this "
        "user."));
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec)
    return std::unexpected("Could not create " + platform::path_to_utf8(*folder) + ": " +
                           ec.message() + ".");
  return *folder;
}

// Sends downloading progress at most ten times a second, and always the last figure.
class Throttle {
 public:
  explicit Throttle(std::function<void(std::uint64_t, std::optional<std::uint64_t>)> send)
      : send_(std::move(send)) {}
  void bytes(std::uint64_t done, std::optional<std::uint64_t> total) {
    const auto now = std::chrono::steady_clock::now();
    // A dropped figure is not kept for later. With 1000 bytes expected, 400 arriving 30 ms after
    // the last report is dropped, while 1000 of 1000 goes out at once.
    if (sent_ && now - last_ < std::chrono::milliseconds(100) && done != total) return;
    sent_ = true;
    last_ = now;
    send_(done, total);
  }

 private:
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> send_;
  // Until a first figure has gone out last_ holds only the clock's epoch, so this flag lets that
  // figure through without comparing times.
  bool sent_ = false;
  std::chrono::steady_clock::time_point last_;
};

class EngineInstall {
 public:
  EngineInstall(const EngineAsset& asset, fs::path folder, const InstallProgress& progress,
                const std::atomic<bool>& cancel)
      : asset_(asset), folder_(std::move(folder)), progress_(progress), cancel_(cancel) {}

  ~EngineInstall() {
    // Whatever way it ends, nothing half-done stays behind.
    std::error_code ec;
    // Files already moved into place are still listed here; removing a path that no longer exists
    // is not an error.
    for (const auto& path : temporaries_) fs::remove(path, ec);
  }
  // A copy would share the list of temporaries, and the first of the two to end would delete files
  // the other still needs.
  EngineInstall(const EngineInstall&) = delete;
  EngineInstall& operator=(const EngineInstall&) = delete;

  // Downloads, verifies and puts the release's files in place; gives the installed version.
  std::expected<std::string, std::string> run(std::string_view base, const Offer& offer) {
    const std::string url = download_url(base, asset_, offer.tag, asset_.name);
    auto download = temporary(asset_.name, Temporary::download);
    if (!download) return std::unexpected(download.error());
    progress_(asset_.engine, "downloading", 0, std::nullopt);
    Throttle throttle([&](std::uint64_t done, std::optional<std::uint64_t> total) {
      progress_(asset_.engine, "downloading", done, total);
    });
    // The file is this install's own (created exclusively, under the install lock): the bytes
    // hashed on their way in are the bytes that are put in place.
    FileReceiver receiver(*download, asset_.name, asset_.max_bytes,
                          [&](std::uint64_t done, std::optional<std::uint64_t> total) {
                            throttle.bytes(done, total);
                          });
    auto got = fetch(url, receiver, asset_.name, cancel_);
    // The match is on the exact text, so it holds only while fetch words a missing file through
    // missing_text with this same name.
    if (!got && asset_.fixed_tag && got.error() == missing_text(asset_.name))
      return std::unexpected(being_rebuilt(asset_.engine));
    if (!got) return std::unexpected(got.error());
    auto digest = receiver.finish();
    if (!digest) return std::unexpected(digest.error());
    // Checked before the checksum so that a short transfer, say 700 of 1000 bytes, gets its own
    // message. Without an announced length the checksum alone decides.
    if (got->length && receiver.received() != *got->length)
      return std::unexpected("The download of " + asset_.name + " was cut short (" +
                             std::to_string(receiver.received()) + " of " +
                             std::to_string(*got->length) + " bytes).");
    if (cancel_) return std::unexpected(std::string(cancelled_text));

    progress_(asset_.engine, "verifying", receiver.received(), receiver.received());
    // This has to stay ahead of place(), which unpacks the download and runs what it holds.
    if (*digest != offer.sha256)
      return std::unexpected("The download of " + asset_.name +
                             " did not match its published checksum.");
    if (cancel_) return std::unexpected(std::string(cancelled_text));

    progress_(asset_.engine, "installing", 0, std::nullopt);
    auto version = place(*download);
    if (!version) return std::unexpected(version.error());
    // Only a release under a fixed tag is recorded with the version its program reported; for the
    // others the offer's version replaces it.
    if (!asset_.fixed_tag) version = offer.version;

    // Only this engine's entry is replaced, the others are written back as read. It comes after
    // place(), so the entry never describes files that were not put in place.
    Json manifest = read_manifest(folder_);
    Json entry = Json::object();
    entry["version"] = *version;
    entry["asset"] = asset_.name;
    entry["sha256"] = offer.sha256;
    entry["installed"] = date_text(today());
    manifest[asset_.engine] = std::move(entry);
    if (auto written = write_manifest(folder_, manifest); !written)
      return std::unexpected(written.error());
    return *version;
  }

 private:
  std::expected<fs::path, std::string> temporary(const std::string& name, Temporary kind) {
    auto path = create_temporary(folder_, name, kind);
    // Listed as soon as it exists, so that every later return leaves its removal to the
    // destructor.
    if (path) temporaries_.push_back(*path);
    return path;
  }

  // The verified download becomes the engine's files: itself, or the entries taken out of it.
  // Each must run and say its version from its temporary name before anything is replaced; the
  // version the first one reports is given.
  std::expected<std::string, std::string> place(const fs::path& download) {
    // For an archive there is one move for each listed file, for a plain download a single one.
    // The asset must name at least one file: the plain case takes the first, and the version
    // returned at the end comes from the loop over these moves.
    std::vector<std::pair<fs::path, fs::path>> moves;  // from, to
    if (asset_.zipped) {
      std::vector<platform::ZipPick> picks;
      for (const auto& file : asset_.files) {
        auto unpacked = temporary(file, Temporary::unpacked);
        if (!unpacked) return std::unexpected(unpacked.error());
        // The size limit goes with each entry, not with the archive as a whole.
        picks.push_back({file, *unpacked, asset_.max_unpacked_bytes});
        moves.emplace_back(*unpacked, folder_ / platform::path_from_utf8(file));
      }
      if (auto taken = platform::extract_from_zip(download, picks); !taken)
        return std::unexpected(taken.error());
    } else {
      moves.emplace_back(download, folder_ / platform::path_from_utf8(asset_.files.front()));
    }
    std::optional<std::string> version;
    for (const auto& [from, to] : moves) {
      if (auto marked = make_executable(from); !marked) return std::unexpected(marked.error());
      // The contents reach the disk before the rename, so that a crash cannot leave the final name
      // on data that was never written.
      if (auto flushed = platform::flush_to_disk(from); !flushed)
        return std::unexpected(flushed.error());
      // The name comes from the destination, since engine_of goes by how it begins and the file
      // still has its temporary name.
      const std::string name = platform::path_to_utf8(to.filename());
      const auto said = installed_version(platform::path_to_utf8(from), engine_of(name));
      if (!said)
        return std::unexpected("The new " + name +
                               " did not run or did not say its version; nothing was replaced.");
      if (!version) version = *said;
    }
    // The last point where a cancel counts: the replacement is not given the flag, so it is not
    // stopped halfway through a set of files.
    if (cancel_) return std::unexpected(std::string(cancelled_text));
    std::vector<std::pair<fs::path, fs::path>> file_moves(moves.begin(), moves.end());
    if (auto replaced = replace_engine_files(file_moves, move_running_aside); !replaced)
      return std::unexpected(replaced.error());
    return *version;
  }

  // The engine a file of the release is run as: ffprobe answers -version as ffmpeg does.
  std::string engine_of(std::string_view file) const {
    return file.starts_with("ffprobe") ? std::string("ffmpeg") : asset_.engine;
  }

  // The asset, the progress callback and the cancel flag are borrowed and must outlive this
  // object; install_one keeps them alive around it.
  const EngineAsset& asset_;
  fs::path folder_;
  const InstallProgress& progress_;
  const std::atomic<bool>& cancel_;
  std::vector<fs::path> temporaries_;
};

InstallResult install_one(const Local& local, const InstallProgress& progress,
                          const std::atomic<bool>& cancel, bool renew, bool& leftovers_cleared) {
  // Starts as a failure with the local version in both places, so an early return reports the
  // engine as unchanged.
  InstallResult result{local.name, InstallOutcome::failed, local.version, local.version,
                       std::nullopt};
  auto fail = [&](std::string error) {
    // Once the flag is set any error counts as the cancel, such as a transfer that broke off
    // because of it.
    const bool stopped = cancel || error == cancelled_text;
    result.outcome = stopped ? InstallOutcome::cancelled : InstallOutcome::failed;
    result.error = stopped ? std::string(cancelled_text) : std::move(error);
    return result;
  };
  progress(local.name, "checking", 0, std::nullopt);
  const std::string_view platform = platform::platform_name();
  const auto asset = engine_asset(local.name, platform);
  if (!asset) return fail(not_installed_here(local.name, platform));
  const auto base = base_address();
  if (!base) return fail(base.error());
  const auto folder = ready_folder();
  if (!folder) return fail(folder.error());
  // Done once for a whole call of install_engines, by the first engine to get this far, and before
  // this attempt creates temporaries of its own.
  if (!leftovers_cleared) {
    remove_leftovers(*folder);
    leftovers_cleared = true;
  }
  const auto offer = ask_release(*base, *asset, cancel);
  if (!offer) return fail(offer.error());
  const Json manifest = read_manifest(*folder);
  if (install_need(*asset, local.version, managed_sha256(local, manifest), offer->version,
                   offer->sha256, managed_days(local, manifest),
                   renew) == InstallNeed::up_to_date) {
    result.outcome = InstallOutcome::up_to_date;
    return result;
  }
  // Its destructor runs when this function returns, so the temporaries are cleared before the next
  // engine starts.
  EngineInstall install(*asset, *folder, progress, cancel);
  auto version = install.run(*base, *offer);
  if (!version) return fail(version.error());
  result.outcome = local.found ? InstallOutcome::updated : InstallOutcome::installed;
  result.version = std::move(*version);
  return result;
}

}  // namespace

std::expected<void, std::string> InstallGate::begin() {
  std::lock_guard lock(mutex_);
  if (running_) return std::unexpected(std::string(already_installing));
  // Without a data folder there is nothing to install into, and nothing another process could
  // share: the install itself says so.
  if (const auto folder = managed_folder()) {
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (!ec) {
      // Two answers in one: an error means the lock could not be tried, false means that another
      // holder has it.
      auto taken = lock_.try_take(*folder / install_lock_name);
      if (!taken) return std::unexpected(taken.error());
      if (!*taken) return std::unexpected(std::string(already_installing));
    }
  }
  // Set only after every check has passed, so a refused begin() leaves the gate as it was.
  // Clearing the cancel flag keeps an earlier install's cancel from stopping this one.
  running_ = true;
  cancel_ = false;
  return {};
}

std::expected<InstallHold, std::string> InstallGate::hold() {
  if (auto taken = begin(); !taken) return std::unexpected(std::move(taken.error()));
  return InstallHold(*this);
}

// Pairs with a begin() that succeeded, including one that took no lock file. Both steps happen
// under the mutex, so no begin() in this process sees one without the other.
void InstallGate::finish() {
  std::lock_guard lock(mutex_);
  lock_.release();
  running_ = false;
}

InstallGate& install_gate() {
  static InstallGate gate;
  return gate;
}

// Gives one result for each name, in the order asked. A failure or an exception ends only its own
// engine, and after a cancel the remaining names are still listed, as cancelled.
std::vector<InstallResult> install_engines(const shell::App& app,
                                           const std::vector<std::string>& engines,
                                           const InstallProgress& progress,
                                           const std::atomic<bool>& cancel, bool renew) {
  std::vector<InstallResult> results;
  bool leftovers_cleared = false;
  for (const auto& name : engines) {
    try {
      if (cancel) {
        results.push_back({name, InstallOutcome::cancelled, std::nullopt, std::nullopt,
                           std::string(cancelled_text)});
        continue;
      }
      const Local local = look(app, name);
      results.push_back(install_one(local, progress, cancel, renew, leftovers_cleared));
    } catch (const std::exception& e) {
      results.push_back({name, InstallOutcome::failed, std::nullopt, std::nullopt,
                         "The install of " + name + " failed: " + e.what()});
    }
  }
  return results;
}

const char* outcome_name(InstallOutcome outcome) {
  switch (outcome) {
    case InstallOutcome::installed:
      return "installed";
    case InstallOutcome::updated:
      return "updated";
    case InstallOutcome::up_to_date:
      return "up_to_date";
    case InstallOutcome::failed:
      return "failed";
    case InstallOutcome::cancelled:
      return "cancelled";
  }
  return "failed";
}

// All five keys are written whatever the outcome. After a failed attempt version and previous
// carry the same value.
Json result_json(const InstallResult& result) {
  Json json = Json::object();
  json["engine"] = result.engine;
  json["outcome"] = outcome_name(result.outcome);
  json["version"] = optional_json(result.version);
  json["previous"] = optional_json(result.previous);
  json["error"] = optional_json(result.error);
  return json;
}

}  // namespace tolvane::engine
