#pragma once
// Fetching from the release site: every hop checked against the address rules, redirects followed
// a bounded number of times, bodies hashed and counted as they arrive, a stop asked for between
// any two pieces, and a total deadline scaled to what is fetched. Only GET is ever sent: the
// asset host a release redirects to has refused HEAD before.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/install/rules.h"
#include "platform/http.h"
#include "platform/sha256.h"

namespace tolvane::engine {

// The error text of a fetch or an install stopped on request.
inline constexpr std::string_view cancelled_text = "The install was cancelled.";

// Takes one answer's body. Started afresh for every hop: a redirect's body is not the file.
class BodyReceiver {
 public:
  virtual ~BodyReceiver() = default;
  virtual std::expected<void, std::string> start() = 0;
  // The size the answer announces (Content-Length), before its body; called for a 200 only.
  virtual void announced(std::optional<std::uint64_t> length) { (void)length; }
  // The most bytes this receiver takes: what the fetch's deadline is scaled to when the answer
  // announces no size.
  [[nodiscard]] virtual std::uint64_t limit() const = 0;
  // False stops the transfer (too large, or a write failed: see failure()).
  virtual bool take(std::span<const char> bytes) = 0;
  [[nodiscard]] virtual std::optional<std::string> failure() const = 0;
};

// A small file kept in memory, such as a checksum list.
class TextReceiver final : public BodyReceiver {
 public:
  TextReceiver(std::string file, std::uint64_t max_bytes)
      : file_(std::move(file)), max_bytes_(max_bytes) {}
  std::expected<void, std::string> start() override;
  bool take(std::span<const char> bytes) override;
  [[nodiscard]] std::optional<std::string> failure() const override { return failure_; }
  [[nodiscard]] std::uint64_t limit() const override { return max_bytes_; }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string file_;
  std::uint64_t max_bytes_;
  std::string text_;
  std::optional<std::string> failure_;
};

// A download written to a file and hashed on the way; on_bytes hears the count after each piece,
// with the size the answer announced when it did.
class FileReceiver final : public BodyReceiver {
 public:
  using OnBytes = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;
  FileReceiver(std::filesystem::path path, std::string file, std::uint64_t max_bytes,
               OnBytes on_bytes);
  std::expected<void, std::string> start() override;
  void announced(std::optional<std::uint64_t> length) override;
  bool take(std::span<const char> bytes) override;
  [[nodiscard]] std::optional<std::string> failure() const override { return failure_; }
  [[nodiscard]] std::uint64_t limit() const override { return max_bytes_; }
  [[nodiscard]] std::optional<std::uint64_t> total() const { return total_; }
  // Closes the file and gives its digest; an error when the file could not be written whole.
  std::expected<std::string, std::string> finish();
  [[nodiscard]] std::uint64_t received() const { return received_; }

 private:
  std::filesystem::path path_;
  std::string file_;
  std::uint64_t max_bytes_;
  OnBytes on_bytes_;
  std::optional<std::uint64_t> total_;
  std::ofstream out_;
  std::unique_ptr<platform::Sha256> hash_;
  std::uint64_t received_ = 0;
  std::optional<std::string> failure_;
};

// The error of a fetch the release site answered with 404 (file is not there).
std::string missing_text(std::string_view file);

// How long a fetch may take in all: a minute and a half to begin, then what its size takes at the
// slowest rate still worth waiting for.
std::chrono::seconds fetch_deadline(std::uint64_t bytes);

// Fetches url, following redirects under the address rules, and gives the last answer, which is
// 200 (any other status is an error naming file). The receiver takes the body of each hop. Past
// the deadline for what the answer announces (or, without a size, for the receiver's limit) the
// fetch fails, naming file.
std::expected<platform::HttpResponse, std::string> fetch(std::string url, BodyReceiver& receiver,
                                                         std::string_view file,
                                                         const std::atomic<bool>& cancel);

// The tag of asset's project's latest release, from where its latest-release page redirects.
std::expected<std::string, std::string> fetch_latest_tag(std::string_view base,
                                                         const EngineAsset& asset,
                                                         const std::atomic<bool>& cancel);

}  // namespace tolvane::engine
