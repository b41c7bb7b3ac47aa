#pragma once
// One HTTP request with the system's own client (libcurl on Linux, WinHTTP on Windows). Redirects
// are never followed here: the caller checks every hop against its own rules and asks again.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::platform {

struct HttpResponse {
  int status = 0;
  std::string location;                 // the Location header of a redirect, as sent
  std::optional<std::uint64_t> length;  // Content-Length, when the server gave one
};

// Receives the body's bytes as they arrive; returning false stops the transfer, and the request
// then fails with "cancelled". Where the system allows, it is also called with no bytes now and
// then while nothing arrives, so that a stop is taken at once.
using HttpBodySink = std::function<bool(std::span<const char> bytes)>;

// Hears an answer's status and Content-Length (when the server gave one) as soon as its headers
// have arrived, before any of its body.
using HttpHeadSink = std::function<void(int status, std::optional<std::uint64_t> length)>;

// What kind of failure a request met; the backends map their own codes onto these, and
// http_failure_text words them, alike on every system.
enum class HttpFailure {
  setup,           // the request could not be set up at all
  unsupported,     // not an http or https address
  host_not_found,  // the name did not resolve
  no_connection,   // nothing accepted the connection
  timed_out,       // no answer, or a stall, within the limits
  broke_off,       // the connection ended before all of the answer arrived
  not_verified,    // the server's certificate did not pass the system's checks
  other,
};

// The sentence for a failure with the host it concerns (for unsupported, the address as given
// when no host can be read from it, with host empty) and the system's own words for it, if any.
std::string http_failure_text(HttpFailure kind, std::string_view host, std::string_view why);

// Sends one GET request and gives the answer's status and headers once the body (if any) has been
// handed to body. The server's certificate is checked as the system checks it. A connection that
// cannot be made within 30 s, or a transfer that stalls for 60 s, fails. Any failure gives a
// sentence saying what went wrong, naming the address's host.
std::expected<HttpResponse, std::string> http_request(std::string_view url,
                                                      const HttpBodySink& body,
                                                      const HttpHeadSink& head = {});

}  // namespace tolvane::platform
