#pragma once
// UTF-8 and UTF-16 for the Windows API, and the system's wording of its error codes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::platform::win32 {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);
// UTF-8 to UTF-16; ill-formed bytes become U+FFFD as text::to_valid_utf8 replaces them.
std::wstring widen(std::string_view text);

// At most `units` UTF-16 units of the text, one fewer where the last would be the first half of
// a surrogate pair: for the fixed-size text fields of the system's structures.
std::wstring_view fit_utf16(std::wstring_view text, std::size_t units);

// The system's description of an error code, as one line without a trailing line break.
std::string error_text(unsigned long code);
// The description of the calling thread's last error.
std::string last_error_text();

}  // namespace tolvane::platform::win32
