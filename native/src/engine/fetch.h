#pragma once
// Fetching from the release site: every hop checked against the address rules, redirects followed
// a bounded number of times, bodies hashed and counted as they arrive, and a stop asked for
// between any two pieces.
#include <atomic>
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

#include "engine/install.h"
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
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string file_;
  std::uint64_t max_bytes_;
  std::string text_;
  std::optional<std::string> failure_;
};

// A download written to a file and hashed on the way; on_bytes hears the count after each piece.
class FileReceiver final : public BodyReceiver {
 public:
  FileReceiver(std::filesystem::path path, std::string file, std::uint64_t max_bytes,
               std::function<void(std::uint64_t)> on_bytes);
  std::expected<void, std::string> start() override;
  bool take(std::span<const char> bytes) override;
  [[nodiscard]] std::optional<std::string> failure() const override { return failure_; }
  // Closes the file and gives its digest; an error when the file could not be written whole.
  std::expected<std::string, std::string> finish();
  [[nodiscard]] std::uint64_t received() const { return received_; }

 private:
  std::filesystem::path path_;
  std::string file_;
  std::uint64_t max_bytes_;
  std::function<void(std::uint64_t)> on_bytes_;
  std::ofstream out_;
  std::unique_ptr<platform::Sha256> hash_;
  std::uint64_t received_ = 0;
  std::optional<std::string> failure_;
};

// Fetches url, following redirects under the address rules, and gives the last answer, which is
// 200 (any other status is an error naming file). With a receiver, it takes the body of each hop.
std::expected<platform::HttpResponse, std::string> fetch(std::string url,
                                                         platform::HttpMethod method,
                                                         BodyReceiver* receiver,
                                                         std::string_view file,
                                                         const std::atomic<bool>& cancel);

// The tag of asset's project's latest release, from where its latest-release page redirects.
std::expected<std::string, std::string> fetch_latest_tag(std::string_view base,
                                                         const EngineAsset& asset,
                                                         const std::atomic<bool>& cancel);

}  // namespace tolvane::engine
