// The sentences for failed requests, shared by the HTTP backends.
#include "platform/http.h"

namespace tolvane::platform {

// Words a failed request as one sentence, chosen by kind and naming the host where there is one.
// The system's words are put at the end for the kinds that use them: host "a.example" timing out
// with "no reply" gives "a.example did not answer in time: no reply."
std::string http_failure_text(HttpFailure kind, std::string_view host_view,
                              std::string_view why_view) {
  const std::string host(host_view);
  // The system's words, when it had any, follow the sentence after a colon.
  const std::string why = why_view.empty() ? "." : ": " + std::string(why_view) + ".";
  switch (kind) {
    case HttpFailure::setup:
      return "The request to " + host + " could not be set up.";
    case HttpFailure::unsupported:
      // With an empty host, why_view carries the address itself, so it stands inside the sentence,
      // not after a colon.
      return "Only http and https addresses can be fetched, not " +
             (host.empty() ? std::string(why_view) : "the one given for " + host) + ".";
    case HttpFailure::host_not_found:
      return "Could not find " + host + " (is the computer online?)" + why;
    case HttpFailure::no_connection:
      return "Could not connect to " + host + why;
    case HttpFailure::timed_out:
      return host + " did not answer in time" + why;
    case HttpFailure::broke_off:
      return "The connection to " + host + " broke off before everything arrived" + why;
    case HttpFailure::not_verified:
      return "The secure connection to " + host + " could not be verified" + why;
    case HttpFailure::other:
      break;
  }
  return "The request to " + host + " failed" + why;
}

}  // namespace tolvane::platform
