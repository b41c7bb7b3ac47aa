// One HTTP request with WinHTTP, the system's own client: a system DLL, so the executables stay
// static, and the system's proxy settings and certificate store apply as they do for everything
// else on the machine.
#include "platform/http.h"

#include <windows.h>
#include <winhttp.h>

#include <charconv>
#include <utility>
#include <vector>

#include "platform/win32/text.h"

namespace tolvane::platform {

namespace {

// Closes a WinHTTP handle when it goes out of scope.
class Internet {
 public:
  // Takes ownership of the handle, and null stands for a call that failed. It cannot be copied, so
  // each handle is closed once.
  explicit Internet(HINTERNET h = nullptr) : h_(h) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h_) WinHttpCloseHandle(h_);
  }
  [[nodiscard]] HINTERNET get() const { return h_; }
  [[nodiscard]] explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// The system's wording of a code; WinHTTP's own codes are worded by its DLL, not the system.
std::string system_text(DWORD code) {
  wchar_t* text = nullptr;
  // Searches the messages of winhttp.dll first and then the system's. The buffer is allocated by
  // the call, which is why text is passed as a pointer to a pointer and freed with LocalFree.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = length > 0 && text ? std::wstring(text, length) : std::wstring();
  LocalFree(text);
  // Line ends, spaces and full stops are trimmed so that the wording can stand inside a longer
  // sentence. If nothing is left, the bare number is given, such as "error 12002".
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' ||
                           wide.back() == L'.'))
    wide.pop_back();
  if (wide.empty()) return "error " + std::to_string(code);
  return win32::narrow(wide);
}

// Sorts WinHTTP's codes into the few kinds the caller's text tells apart. All the certificate and
// TLS codes become not_verified, and a code not listed becomes other.
HttpFailure failure_kind(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return HttpFailure::host_not_found;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return HttpFailure::no_connection;
    case ERROR_WINHTTP_TIMEOUT:
      return HttpFailure::timed_out;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return HttpFailure::broke_off;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return HttpFailure::not_verified;
    default:
      return HttpFailure::other;
  }
}

// What went wrong, as a sentence naming the host.
std::string describe(DWORD code, const std::string& host) {
  return http_failure_text(failure_kind(code), host, system_text(code));
}

// Asks twice: first with no buffer, which fails but reports the size, then for the value itself.
// Sizes are in bytes, and only the first one includes the closing NUL. For "1024" the first call
// gives 10, the buffer gets 6 units, and the second call gives 8, so the value is cut to 4. A
// header that is absent gives a different error and so nullopt.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The whole text must be one decimal number that fits 64 bits. "12a", "-1" and an empty text all
// give nullopt, which later means that the length is unknown.
std::optional<std::uint64_t> parse_length(const std::wstring& text) {
  const std::string narrow = win32::narrow(text);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  if (error != std::errc() || end != narrow.data() + narrow.size()) return std::nullopt;
  return value;
}

// The system's proxy settings where the system can choose them per network (Windows 8.1 on);
// before that, the machine-wide WinHTTP setting.
HINTERNET open_session() {
  // The order matters: the older setting is tried only when the system refuses the first. If both
  // fail, the last error is the one from the second attempt.
  for (DWORD access : {WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY}) {
    if (HINTERNET h =
            WinHttpOpen(L"Tolvane/1.0", access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0))
      return h;
  }
  return nullptr;
}

}  // namespace

// Runs one GET from start to end on the calling thread. head is called once, before any of the
// body, and body then gets the bytes in order as they arrive. An HTTP error status is still a
// response, not a failure; the error text is for requests that could not be made, broke off or
// were cancelled.
std::expected<HttpResponse, std::string> http_request(std::string_view url,
                                                      const HttpBodySink& body,
                                                      const HttpHeadSink& head) {
  const std::wstring wide_url = win32::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHttpCrackUrl to point at the part inside wide_url
  // instead of copying it. These pointers have no NUL at the end of the part, so the code below
  // always uses them together with their lengths.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
      parts.dwHostNameLength == 0)
    return std::unexpected(http_failure_text(HttpFailure::unsupported, {}, url));
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  // The path and what follows it come apart and are joined again: "/a" and "?b=1" become "/a?b=1".
  // A URL with neither asks for "/".
  std::wstring target(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";
  const std::string host_name = win32::narrow(host);
  auto fail = [&](DWORD code) { return std::unexpected(describe(code, host_name)); };

  // Session, connection and request are declared in this order so that they close in reverse, each
  // before the one it was made from.
  Internet session(open_session());
  if (!session) return fail(GetLastError());
  // In milliseconds, for resolving, connecting, sending and receiving. They limit the single
  // steps, not the whole transfer, so a long download may run on while data keeps coming.
  WinHttpSetTimeouts(session.get(), 30000, 30000, 30000, 60000);

  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail(GetLastError());
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail(GetLastError());
  // Every hop is the caller's to check, so a redirect comes back as it was sent.
  DWORD feature = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature))
    return fail(GetLastError());
  // The headers can be queried only after both calls have succeeded, and the || keeps the second
  // from running when the first failed.
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr))
    return fail(GetLastError());

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail(GetLastError());
  response.status = static_cast<int>(status);
  if (auto location = header(request.get(), WINHTTP_QUERY_LOCATION))
    response.location = win32::narrow(*location);
  if (auto length = header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH))
    response.length = parse_length(*length);
  if (head) head(response.status, response.length);

  // The buffer is used again for each read, so the span handed to body holds good only during that
  // call, and body must copy what it wants to keep.
  std::vector<char> buffer(256 * 1024);
  // Counted for the check after the loop: with a stated length of 1000 and 600 bytes received, the
  // result is broke_off. Statuses 204 and 304 are exempt, as they carry no body whatever length
  // the headers give.
  std::uint64_t received = 0;
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got))
      return fail(GetLastError());
    // A successful read of zero bytes is how WinHTTP marks the end of the body.
    if (got == 0) break;
    received += got;
    // The sink stops the transfer by returning false, and the handles close on the way out.
    // Without a sink the body is still read to its end and counted.
    if (body && !body(std::span<const char>(buffer.data(), got)))
      return std::unexpected("cancelled");
  }
  // A connection that closes early may end the body without an error: the length given says
  // whether all of it came.
  if (response.length && received < *response.length && status != 204 && status != 304)
    return std::unexpected(http_failure_text(HttpFailure::broke_off, host_name, {}));
  return response;
}

}  // namespace tolvane::platform
