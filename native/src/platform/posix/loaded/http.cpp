// One HTTP request through libcurl's easy interface.
#include "platform/http.h"

#include <curl/curl.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

namespace tolvane::platform {

namespace {

struct Transfer {
  const HttpBodySink* body = nullptr;
  const HttpHeadSink* head = nullptr;
  bool stopped = false;  // the sink asked to stop
  int status = 0;
  std::optional<std::uint64_t> length;
  std::string location;
};

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The header's value when line is that header ("Name: value"), without surrounding blanks.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      strncasecmp(line.data(), name.data(), name.size()) != 0)
    return std::nullopt;
  line.remove_prefix(name.size() + 1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
    line.remove_suffix(1);
  return line;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!(*transfer.body)(std::span<const char>(data, n))) {
    transfer.stopped = true;
    return n == 0 ? 1 : 0;  // any other figure than n stops the transfer
  }
  return n;
}

// Called about once a second even while nothing arrives: the sink, asked with no bytes, can stop
// a stalled transfer at once rather than at the stall limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.stopped || (*transfer.body)(std::span<const char>())) return 0;
  transfer.stopped = true;
  return 1;
}

// Keeps the status, Location and Content-Length of the last answer (a new status line starts a
// new answer) and tells the head sink once its headers have ended.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    transfer.location.clear();
    transfer.length.reset();
    const std::size_t space = line.find(' ');
    // Three digits at most: the status always fits.
    transfer.status = space == std::string_view::npos
                          ? 0
                          : static_cast<int>(parse_number(line.substr(space + 1, 3)).value_or(0));
  } else if (line == "\r\n" || line == "\n") {
    if (transfer.head && *transfer.head) (*transfer.head)(transfer.status, transfer.length);
  } else if (auto location = header_value(line, "location")) {
    transfer.location = *location;
  } else if (auto length = header_value(line, "content-length")) {
    transfer.length = parse_number(*length);
  }
  return n;
}

std::string host_of(const std::string& url) {
  std::string host = "the server";
  if (CURLU* parsed = curl_url()) {
    char* part = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
      host = part;
    }
    curl_free(part);
    curl_url_cleanup(parsed);
  }
  return host;
}

HttpFailure failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailure::host_not_found;
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::no_connection;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::timed_out;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return HttpFailure::broke_off;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpFailure::not_verified;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpFailure::unsupported;
    default:
      return HttpFailure::other;
  }
}

std::string describe(CURLcode code, const std::string& host, const char* detail) {
  return http_failure_text(failure_kind(code), host,
                           detail && *detail ? detail : curl_easy_strerror(code));
}

}  // namespace

std::expected<HttpResponse, std::string> http_request(std::string_view url,
                                                      const HttpBodySink& body,
                                                      const HttpHeadSink& head) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const std::string address(url);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(http_failure_text(HttpFailure::setup, host_of(address), {}));
  CURL* h = curl.get();
  Transfer transfer;
  transfer.body = &body;
  transfer.head = &head;
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Threads make their requests at the same time: no signals for timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Tolvane");
  // Larger pieces mean fewer calls into the sink (and the hash and the file behind it).
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(h);
  if (transfer.stopped) return std::unexpected("cancelled");
  if (code != CURLE_OK) return std::unexpected(describe(code, host_of(address), error));

  HttpResponse response;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  response.location = std::move(transfer.location);
  curl_off_t length = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    response.length = static_cast<std::uint64_t>(length);
  return response;
}

}  // namespace tolvane::platform
