/*
 * Follows redirects by hand, so that each address is put through check_hop before it is requested.
 * fetch restarts the receiver before every request and feeds it the body piece by piece, so after
 * a success the receiver holds the last answer alone. A receiver that refuses a piece keeps the
 * reason in failure(), which fetch reads once the request has returned. For a file, finish() comes
 * after a successful fetch and gives the digest. fetch_latest_tag walks redirects in the same way
 * but needs no body: the tag comes from an address it is sent to.
 */
#include "engine/fetch.h"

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

std::expected<void, std::string> TextReceiver::start() {
  text_.clear();
  failure_.reset();
  return {};
}

bool TextReceiver::take(std::span<const char> bytes) {
  // Tested before appending, so the text never outgrows the limit; exactly the limit is accepted.
  // With a limit of 100 and 90 bytes held, a piece of 10 fits and one of 11 is refused whole.
  if (text_.size() + bytes.size() > max_bytes_) {
    failure_ = too_large(file_);
    return false;
  }
  text_.append(bytes.data(), bytes.size());
  return true;
}

FileReceiver::FileReceiver(std::filesystem::path path, std::string file, std::uint64_t max_bytes,
                           std::function<void(std::uint64_t)> on_bytes)
    : path_(std::move(path)),
      file_(std::move(file)),
      max_bytes_(max_bytes),
      on_bytes_(std::move(on_bytes)) {}

std::expected<void, std::string> FileReceiver::start() {
  // A redirect brings a second start() while the file is still open from the first; truncating it
  // and making a new hash drop the earlier hop's bytes from both the file and the digest.
  if (out_.is_open()) out_.close();
  out_.clear();
  out_.open(path_, std::ios::binary | std::ios::trunc);
  if (!out_) return std::unexpected("Could not write " + platform::path_to_utf8(path_) + ".");
  hash_ = std::make_unique<platform::Sha256>();
  received_ = 0;
  failure_.reset();
  return {};
}

bool FileReceiver::take(std::span<const char> bytes) {
  if (received_ + bytes.size() > max_bytes_) {
    failure_ = too_large(file_);
    return false;
  }
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out_) {
    failure_ = "Could not write " + platform::path_to_utf8(path_) + " (is the disk full?).";
    return false;
  }
  // Hashed and counted only after the stream took the piece, so on_bytes_ never hears of bytes
  // whose write was refused.
  hash_->update(bytes);
  received_ += bytes.size();
  if (on_bytes_) on_bytes_(received_);
  return true;
}

std::expected<std::string, std::string> FileReceiver::finish() {
  // Closing writes out what is still buffered, so a full disk may show only here; the stream is
  // therefore tested after the close. A second call fails, since closing a file that is not open
  // sets the stream's error state.
  out_.close();
  if (!out_ || !hash_)
    return std::unexpected("Could not write " + platform::path_to_utf8(path_) +
                           " (is the disk full?).");
  return hash_->hex();
}

std::expected<platform::HttpResponse, std::string> fetch(std::string url,
                                                         platform::HttpMethod method,
                                                         BodyReceiver* receiver,
                                                         std::string_view file,
                                                         const std::atomic<bool>& cancel) {
  std::string previous;
  // The first request is hop 0, so up to max_redirects + 1 requests are made.
  for (int hop = 0; hop <= max_redirects; ++hop) {
    if (cancel) return std::unexpected(std::string(cancelled_text));
    if (auto allowed = check_hop(previous, url); !allowed) return std::unexpected(allowed.error());
    if (receiver)
      if (auto started = receiver->start(); !started) return std::unexpected(started.error());
    auto response = platform::http_request(url, method, [&](std::span<const char> bytes) {
      if (cancel) return false;
      return receiver ? receiver->take(bytes) : true;
    });
    // A callback that returned false may also leave an error in the response, so the specific
    // causes are looked at first: cancellation, then the receiver's own reason, then the transfer
    // error.
    if (cancel) return std::unexpected(std::string(cancelled_text));
    if (receiver && receiver->failure()) return std::unexpected(*receiver->failure());
    if (!response)
      return std::unexpected("Could not fetch " + std::string(file) + ". " + response.error());
    if (response->status >= 300 && response->status < 400 && !response->location.empty()) {
      // The new address is resolved against the current one before the exchange replaces it;
      // previous then lets check_hop compare both ends of the hop.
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
  const std::string what = asset.owner + "/" + asset.repo + "'s latest release";
  std::string url = latest_release_url(base, asset);
  std::string previous;
  for (int hop = 0; hop <= max_redirects; ++hop) {
    if (cancel) return std::unexpected(std::string(cancelled_text));
    if (auto allowed = check_hop(previous, url); !allowed) return std::unexpected(allowed.error());
    auto response = platform::http_request(url, platform::HttpMethod::head,
                                           [&](std::span<const char>) { return !cancel; });
    if (cancel) return std::unexpected(std::string(cancelled_text));
    if (!response) return std::unexpected("Could not fetch " + what + ". " + response.error());
    // Here only a redirect with a location is of use, so even a 200 ends as an error.
    if (response->status < 300 || response->status >= 400 || response->location.empty())
      return std::unexpected(status_error(response->status, what));
    previous = std::exchange(url, resolve_location(url, response->location));
    // The tag is read from the target address itself, which is not requested; a target without a
    // tag becomes the next hop.
    if (auto tag = tag_from_location(url)) return tag;
  }
  return std::unexpected("Too many redirects while fetching " + what + ".");
}

}  // namespace tolvane::engine
