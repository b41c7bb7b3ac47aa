/*
 * Fetches over HTTP one hop at a time, so that each address passes check_hop before a request goes
 * to it. fetch restarts its receiver for every hop and hands it a body only when that hop answered
 * 200. TextReceiver keeps the body in memory, FileReceiver writes and hashes it, and both refuse a
 * piece that would take them past their limit. After a successful fetch the caller reads the
 * result from the receiver, through finish() for a file. fetch_latest_tag walks redirects in the
 * same way, but wants only the address they lead to.
 */
#include "engine/install/fetch.h"

#include <algorithm>
#include <utility>

#include "platform/process.h"

namespace tolvane::engine {

namespace {

std::string status_error(int status, std::string_view file) {
  if (status == 404) return "The release site has no " + std::string(file) + " (404).";
  return "The release site answered " + std::to_string(status) + " for " + std::string(file) + ".";
}

std::string too_large(std::string_view file) {
  return std::string(file) +
         " is larger than any release of it should be; the download was stopped.";
}

}  // namespace

// Built by status_error, so the text equals the one fetch returns for a 404 on the same file, and
// a caller can recognise that case by comparing the two.
std::string missing_text(std::string_view file) { return status_error(404, file); }

// Runs again for each hop, so nothing of an earlier attempt stays in the text.
std::expected<void, std::string> TextReceiver::start() {
  text_.clear();
  failure_.reset();
  return {};
}

bool TextReceiver::take(std::span<const char> bytes) {
  // Tested before the append, so text_ never grows past the limit. With a limit of 10 and 6 bytes
  // held, a piece of 4 is taken and a piece of 5 is refused.
  if (text_.size() + bytes.size() > max_bytes_) {
    failure_ = too_large(file_);
    return false;
  }
  text_.append(bytes.data(), bytes.size());
  return true;
}

FileReceiver::FileReceiver(std::filesystem::path path, std::string file, std::uint64_t max_bytes,
                           OnBytes on_bytes)
    : path_(std::move(path)),
      file_(std::move(file)),
      max_bytes_(max_bytes),
      on_bytes_(std::move(on_bytes)) {}

std::expected<void, std::string> FileReceiver::start() {
  // Opening a stream that is still open fails, so a file left open by an earlier hop is closed
  // first. Opening with trunc then drops what that hop wrote.
  if (out_.is_open()) out_.close();
  out_.clear();
  out_.open(path_, std::ios::binary | std::ios::trunc);
  if (!out_) return std::unexpected("Could not write " + platform::path_to_utf8(path_) + ".");
  // The hash and the count begin again with the file, so the digest covers just the bytes written
  // since this start.
  hash_ = std::make_unique<platform::Sha256>();
  received_ = 0;
  total_.reset();
  failure_.reset();
  return {};
}

void FileReceiver::announced(std::optional<std::uint64_t> length) { total_ = length; }

bool FileReceiver::take(std::span<const char> bytes) {
  if (received_ + bytes.size() > max_bytes_) {
    failure_ = too_large(file_);
    return false;
  }
  // The bytes are hashed and counted only once the stream has accepted them. The stream buffers,
  // so a full disk may not show until finish() closes the file.
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out_) {
    failure_ = "Could not write " + platform::path_to_utf8(path_) + " (is the disk full?).";
    return false;
  }
  hash_->update(bytes);
  received_ += bytes.size();
  if (on_bytes_) on_bytes_(received_, total_);
  return true;
}

std::expected<std::string, std::string> FileReceiver::finish() {
  // Closing flushes the last buffered bytes, so the stream's state is tested after it and not
  // before. A null hash_ means start() never got the file open.
  out_.close();
  if (!out_ || !hash_)
    return std::unexpected("Could not write " + platform::path_to_utf8(path_) +
                           " (is the disk full?).");
  return hash_->hex();
}

std::chrono::seconds fetch_deadline(std::uint64_t bytes) {
  constexpr std::uint64_t slowest = 16 * 1024;  // bytes a second
  // 1 MiB is 1048576 / 16384 = 64 seconds on top of the 90, so 154 seconds; 100 MiB gives 6490
  // seconds.
  return std::chrono::seconds(90 + bytes / slowest);
}

std::expected<platform::HttpResponse, std::string> fetch(std::string url, BodyReceiver& receiver,
                                                         std::string_view file,
                                                         const std::atomic<bool>& cancel) {
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  // Measured from one start, so all hops share a single time budget. It begins at the receiver's
  // limit and can only be shortened later.
  auto deadline = started + fetch_deadline(receiver.limit());
  bool late = false;
  const auto too_slow = [&] {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(deadline - started).count();
    // Worked out when the message is needed, so it names a deadline shortened by an announced
    // length: 154 stays "154 seconds", while 6490 becomes "108 minutes".
    const std::string limit = seconds < 180 ? std::to_string(seconds) + " seconds"
                                            : std::to_string(seconds / 60) + " minutes";
    return "Fetching " + std::string(file) + " took longer than " + limit +
           "; the release site is too slow or has stalled.";
  };
  std::string previous;
  // One request for the first address and up to max_redirects more for the redirects.
  for (int hop = 0; hop <= max_redirects; ++hop) {
    if (cancel) return std::unexpected(std::string(cancelled_text));
    if (auto allowed = check_hop(previous, url); !allowed) return std::unexpected(allowed.error());
    if (auto begun = receiver.start(); !begun) return std::unexpected(begun.error());
    bool answered = false;
    auto response = platform::http_request(
        url,
        [&](std::span<const char> bytes) {
          // An empty piece still goes through the cancel and deadline checks, but does not reach
          // the receiver.
          if (cancel) return false;
          if (clock::now() > deadline) {
            late = true;
            return false;
          }
          // A redirect's body is not the file.
          return !answered || bytes.empty() || receiver.take(bytes);
        },
        [&](int status, std::optional<std::uint64_t> length) {
          answered = status == 200;
          if (!answered) return;
          receiver.announced(length);
          // Taking the smaller value means an announced length can shorten the deadline but never
          // extend it: under a 100 MiB limit, an announced 1 MiB cuts 6490 seconds to 154.
          if (length) deadline = std::min(deadline, started + fetch_deadline(*length));
        });
    // The known reasons for a stop are looked at before the response, so that they are reported
    // instead of whatever error the interrupted request gives.
    if (cancel) return std::unexpected(std::string(cancelled_text));
    if (late) return std::unexpected(too_slow());
    if (receiver.failure()) return std::unexpected(*receiver.failure());
    if (!response)
      return std::unexpected("Could not fetch " + std::string(file) + ". " + response.error());
    // A 3xx answer without a Location cannot be followed and falls through to the status error
    // below.
    if (response->status >= 300 && response->status < 400 && !response->location.empty()) {
      // The new address is resolved against the current url before the exchange stores it, and
      // previous keeps the old one for the next check_hop.
      previous = std::exchange(url, resolve_location(url, response->location));
      continue;
    }
    if (response->status != 200) return std::unexpected(status_error(response->status, file));
    return response;
  }
  return std::unexpected("Too many redirects while fetching " + std::string(file) + ".");
}

std::expected<std::string, std::string> fetch_latest_tag(std::string_view base,
                                                         const EngineAsset& asset,
                                                         const std::atomic<bool>& cancel) {
  using clock = std::chrono::steady_clock;
  // Also sets the time for the whole chain of redirects: 1 MiB gives 154 seconds.
  constexpr std::uint64_t max_page_bytes = 1024 * 1024;
  const std::string what = asset.owner + "/" + asset.repo + "'s latest release";
  const auto deadline = clock::now() + fetch_deadline(max_page_bytes);
  std::string url = latest_release_url(base, asset);
  std::string previous;
  for (int hop = 0; hop <= max_redirects; ++hop) {
    if (cancel) return std::unexpected(std::string(cancelled_text));
    if (auto allowed = check_hop(previous, url); !allowed) return std::unexpected(allowed.error());
    // Only the answer's Location matters; its body is read (a short page) and dropped.
    std::uint64_t body = 0;
    bool late = false;
    auto response = platform::http_request(url, [&](std::span<const char> bytes) {
      if (cancel) return false;
      late = clock::now() > deadline;
      body += bytes.size();
      return !late && body <= max_page_bytes;
    });
    if (cancel) return std::unexpected(std::string(cancelled_text));
    if (late)
      return std::unexpected("Fetching " + what +
                             " took too long; the release site is too slow or has stalled.");
    if (body > max_page_bytes)
      return std::unexpected("The release site sent no address for " + what + ".");
    if (!response) return std::unexpected("Could not fetch " + what + ". " + response.error());
    // Only a redirect names the release, so even a 200 is an error here.
    if (response->status < 300 || response->status >= 400 || response->location.empty())
      return std::unexpected(status_error(response->status, what));
    previous = std::exchange(url, resolve_location(url, response->location));
    // A release's page names the tag, which is taken or refused there and then.
    auto tag = tag_from_location(url);
    // The page itself is not requested once its address names a release: a tag that
    // tag_from_location refuses is returned as its error, not followed. Any other address is taken
    // as a further hop.
    if (tag || url.find("/releases/tag/") != std::string::npos) return tag;
  }
  return std::unexpected("Too many redirects while fetching " + what + ".");
}

}  // namespace tolvane::engine
