/*
 * Converts text between UTF-16 and UTF-8 and words system error codes as messages. Narrowing pairs
 * surrogates here, while widening leaves decoding to text::decode_one and only re-encodes. Error
 * messages arrive as UTF-16 and go through narrow, and last_error_text must run before another API
 * call replaces the thread's error.
 */
#include "platform/win32/text.h"

#include <windows.h>

#include "text/utf8.h"

namespace tolvane::platform::win32 {

namespace {

void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<wchar_t>(c);
  } else {
    // U+1F600 leaves 0xF600: its upper bits, 0x3D, give 0xD83D and its low ten, 0x200, give
    // 0xDE00.
    c -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (c >> 10));
    out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  }
}

bool is_high(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t u = static_cast<char16_t>(text[i]);
    // A high unit at the end or before a non-low one is replaced alone; the next unit is then
    // judged afresh.
    if (is_high(u) && i + 1 < text.size() && is_low(static_cast<char16_t>(text[i + 1]))) {
      const char32_t low = static_cast<char16_t>(text[++i]);
      text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    } else if (is_high(u) || is_low(u)) {
      text::append_utf8(out, text::replacement_character);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

std::wstring widen(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  while (!text.empty()) {
    const text::Decoded d = text::decode_one(text);
    append_utf16(out, d.code_point);
    // The length must be at least one, or the loop would never end.
    text.remove_prefix(d.length);
  }
  return out;
}

std::wstring_view fit_utf16(std::wstring_view text, std::size_t units) {
  if (text.size() <= units) return text;
  std::size_t end = units;
  // With units = 3, "ab" plus a surrogate pair is cut to "ab".
  if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
  return text.substr(0, end);
}

std::string error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  // The system allocated this buffer, so it is freed once narrow has copied it.
  if (length != 0 && buffer) {
    text = narrow(std::wstring_view(buffer, length));
    LocalFree(buffer);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) return "system error " + std::to_string(code);
  return text + " (" + std::to_string(code) + ")";
}

std::string last_error_text() { return error_text(GetLastError()); }

}  // namespace tolvane::platform::win32
