#include "platform/win32/command_line.h"

namespace tolvane::platform::win32 {

void append_quoted(std::wstring& line, std::wstring_view arg) {
  const bool enclose = arg.empty() || arg.find_first_of(L" \t\n\v") != std::wstring_view::npos;
  if (enclose) line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Each backslash before a quote is doubled, and the quote itself escaped.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes are doubled only when the closing quote follows them.
  line.append(enclose ? backslashes * 2 : backslashes, L'\\');
  if (enclose) line += L'"';
}

std::expected<std::wstring, std::string> command_line(std::wstring_view program,
                                                      std::span<const std::wstring> args) {
  if (program.find(L'\0') != std::wstring_view::npos ||
      program.find(L'"') != std::wstring_view::npos)
    return std::unexpected("The program path cannot be put on a command line.");
  // The program name is read up to the closing quote with no escapes, so it is always enclosed.
  std::wstring line = L"\"";
  line += program;
  line += L'"';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].find(L'\0') != std::wstring::npos)
      return std::unexpected("Argument " + std::to_string(i + 1) +
                             " holds a NUL character, which a command line cannot carry.");
    line += L' ';
    append_quoted(line, args[i]);
  }
  return line;
}

}  // namespace tolvane::platform::win32
