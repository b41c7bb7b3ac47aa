#pragma once
// The Windows command line: one text that the started program splits back into its arguments
// with the usual rules of the C runtime and CommandLineToArgvW.
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::platform::win32 {

// Appends one argument so that it reads back unchanged: it is enclosed in double quotes when it is
// empty or holds white space, embedded double quotes are escaped with a backslash, and backslashes
// are doubled where they come before a double quote (the closing one included).
void append_quoted(std::wstring& line, std::wstring_view arg);

// The quoted program path followed by every argument, separated by single spaces. A NUL in any
// item cannot be passed on a command line and is refused.
std::expected<std::wstring, std::string> command_line(std::wstring_view program,
                                                      std::span<const std::wstring> args);

}  // namespace tolvane::platform::win32
