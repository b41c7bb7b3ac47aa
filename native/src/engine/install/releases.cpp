/*
 * Finds out which engine is installed and what a release server offers. look describes the copy
 * found on this computer; ask_release settles the tag, fetches the checksum list, has its
 * signature checked and takes the asset's SHA-256 from it, while download_size asks for the size
 * separately. base_address supplies the server address for such requests. managed_days and
 * managed_sha256 combine the result of look with the manifest's entry for that engine.
 */
#include "engine/install/releases.h"

#include <cstdlib>
#include <thread>

#include "engine/install/fetch.h"
#include "engine/install/release_signature.h"
#include "engine/version.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace tolvane::engine {

namespace {

constexpr std::uint64_t max_checksum_bytes = 1024 * 1024;
constexpr std::chrono::milliseconds rebuild_retry_wait{5000};

// Learns an asset's size from the headers of its GET, stopping at its first piece: nothing when
// the answer gives none or cannot be had, which the check shows as unknown and never as a failure.
class SizeReceiver final : public BodyReceiver {
 public:
  explicit SizeReceiver(std::uint64_t limit) : limit_(limit) {}
  // Forgets a length noted earlier, so that a repeated request announcing none does not report the
  // old one.
  std::expected<void, std::string> start() override {
    size_.reset();
    return {};
  }
  void announced(std::optional<std::uint64_t> length) override { size_ = length; }
  bool take(std::span<const char>) override { return false; }
  [[nodiscard]] std::optional<std::string> failure() const override { return std::nullopt; }
  [[nodiscard]] std::uint64_t limit() const override { return limit_; }
  [[nodiscard]] std::optional<std::uint64_t> size() const { return size_; }

 private:
  std::uint64_t limit_;
  std::optional<std::uint64_t> size_;
};

}  // namespace

// When no engine is found the result carries just the name; version and found stay empty.
Local look(const shell::App& app, std::string_view engine) {
  Local local{std::string(engine), std::nullopt, std::nullopt};
  auto found = find_engine(app, executable_name(engine, platform::platform_name()));
  if (found) {
    // Asked before the move below, which may leave found->path empty.
    local.version = installed_version(found->path, engine);
    local.found = std::move(*found);
  }
  return local;
}

// An unset variable is passed on as nullopt and an empty one as empty text, so release_base can
// tell them apart.
std::expected<std::string, std::string> base_address() {
  const char* value = std::getenv("TOLVANE_RELEASES");
  return release_base(value ? std::optional<std::string_view>(value) : std::nullopt);
}

// Counts days in UTC, not local time: late evening west of Greenwich can already be the next day
// here.
std::chrono::sys_days today() {
  return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

std::expected<Offer, std::string> ask_release(std::string_view base, const EngineAsset& asset,
                                              const std::atomic<bool>& cancel) {
  Offer offer;
  if (asset.fixed_tag) {
    offer.tag = *asset.fixed_tag;
  } else {
    auto tag = fetch_latest_tag(base, asset, cancel);
    if (!tag) return std::unexpected(tag.error());
    offer.tag = std::move(*tag);
  }
  offer.version = version_from_tag(asset.engine, offer.tag);
  TextReceiver sums(asset.checksums, max_checksum_bytes);
  const std::string url = download_url(base, asset, offer.tag, asset.checksums);
  auto got = fetch(url, sums, asset.checksums, cancel);
  // A release re-created daily under its tag is missing for a few minutes while it is rebuilt:
  // asked once more after a short wait, then told as such.
  if (asset.fixed_tag && !got && got.error() == missing_text(asset.checksums)) {
    // Waits in 50 steps of 100 ms, so a cancel is noticed within about a tenth of a second instead
    // of after the full five.
    for (int i = 0; i < 50 && !cancel; ++i) std::this_thread::sleep_for(rebuild_retry_wait / 50);
    // The loop ends on a cancel as well as after the full wait, so the flag decides here whether
    // to ask again.
    if (cancel) return std::unexpected(std::string(cancelled_text));
    got = fetch(url, sums, asset.checksums, cancel);
    if (!got && got.error() == missing_text(asset.checksums))
      return std::unexpected(being_rebuilt(asset.engine));
  }
  if (!got) return std::unexpected(got.error());
  // Must come before published_checksum: the signature covers the whole list, so no line of it is
  // used until the list has passed.
  if (auto authentic = verify_checksums(base, asset, offer.tag, sums.text(), cancel); !authentic)
    return std::unexpected(authentic.error());
  auto published = published_checksum(sums.text(), asset.name, asset.checksum_layout);
  if (!published) return std::unexpected(published.error());
  offer.sha256 = std::move(*published);
  return offer;
}

// The result of fetch is dropped, since take refuses the first piece and so cuts off even a good
// answer. What counts is the length the receiver noted by then, if there was one.
std::optional<std::uint64_t> download_size(std::string_view base, const EngineAsset& asset,
                                           std::string_view tag, const std::atomic<bool>& cancel) {
  SizeReceiver receiver(max_checksum_bytes);
  (void)fetch(download_url(base, asset, tag, asset.name), receiver, asset.name, cancel);
  return receiver.size();
}

// Gives nothing for a copy that is not managed, a missing or malformed manifest entry, or a date
// that is not text. The type checks must stay ahead of the get below.
std::optional<long> managed_days(const Local& local, const Json& manifest) {
  if (!local.found || local.found->source != EngineSource::managed) return std::nullopt;
  const auto entry = manifest.find(local.name);
  if (entry == manifest.end() || !entry->is_object()) return std::nullopt;
  const auto date = entry->find("installed");
  if (date == entry->end() || !date->is_string()) return std::nullopt;
  return days_since(date->get<std::string>(), today());
}

// Applies the same guards as managed_days. The value is the text recorded in the manifest, not a
// digest of the file on disk, so it does not reflect a later change to that file.
std::optional<std::string> managed_sha256(const Local& local, const Json& manifest) {
  if (!local.found || local.found->source != EngineSource::managed) return std::nullopt;
  const auto entry = manifest.find(local.name);
  if (entry == manifest.end() || !entry->is_object()) return std::nullopt;
  const auto sha = entry->find("sha256");
  if (sha == entry->end() || !sha->is_string()) return std::nullopt;
  return sha->get<std::string>();
}

// An absent value becomes an explicit null, so the field can still be written.
Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace tolvane::engine
