// The Windows command line: arguments from arbitrary bytes (read as UTF-16 units) are quoted into
// one line, and splitting that line again with the rules CommandLineToArgvW follows gives back the
// program and every argument unchanged. Items the line cannot carry are refused, and only those.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/win32/command_line.h"

namespace {

bool separator(wchar_t c) { return c == L' ' || c == L'\t'; }

// Splits a command line as CommandLineToArgvW does. The program name runs to the closing quote
// when it starts with one (no escapes inside), else to the first space or tab. After it, 2n
// backslashes before a quote give n backslashes and the quote opens or closes quoting; 2n+1 give
// n backslashes and a literal quote; backslashes before anything else are literal. Inside quotes,
// a doubled quote gives one literal quote and ends the quoting.
std::vector<std::wstring> split_command_line(const std::wstring& line) {
  std::vector<std::wstring> out;
  std::size_t i = 0;
  std::wstring program;
  if (i < line.size() && line[i] == L'"') {
    ++i;
    while (i < line.size() && line[i] != L'"') program += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !separator(line[i])) program += line[i++];
  }
  out.push_back(program);

  while (true) {
    while (i < line.size() && separator(line[i])) ++i;
    if (i >= line.size()) break;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !separator(line[i]))) {
      if (line[i] == L'\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == L'\\') ++n, ++i;
        if (i < line.size() && line[i] == L'"') {
          arg.append(n / 2, L'\\');
          if (n % 2 == 1) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(n, L'\\');
        }
        continue;
      }
      if (line[i] == L'"') {
        ++i;
        if (quoted && i < line.size() && line[i] == L'"') {
          arg += L'"';
          ++i;
          quoted = false;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      arg += line[i++];
    }
    out.push_back(arg);
  }
  return out;
}

std::wstring wide(const std::string& bytes) {
  std::wstring out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out += static_cast<wchar_t>(static_cast<std::uint8_t>(bytes[i]) |
                                static_cast<std::uint8_t>(bytes[i + 1]) << 8);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Short ASCII-heavy items find the interesting quote and backslash runs sooner than UTF-16 does,
  // so each item is read either way.
  auto item = [&] {
    if (input.ConsumeBool()) return wide(input.ConsumeRandomLengthString(64));
    const std::string narrow = input.ConsumeRandomLengthString(32);
    return std::wstring(narrow.begin(), narrow.end());
  };
  const std::wstring program = item();
  std::vector<std::wstring> args;
  while (input.remaining_bytes() > 0 && args.size() < 16) args.push_back(item());

  bool can_carry =
      program.find(L'\0') == std::wstring::npos && program.find(L'"') == std::wstring::npos;
  for (const auto& a : args) can_carry = can_carry && a.find(L'\0') == std::wstring::npos;

  const auto line = tolvane::platform::win32::command_line(program, args);
  FUZZ_CHECK(line.has_value() == can_carry);
  if (!line) {
    FUZZ_CHECK(!line.error().empty());
    return 0;
  }
  const auto back = split_command_line(*line);
  FUZZ_CHECK(back.size() == args.size() + 1);
  FUZZ_CHECK(back[0] == program);
  for (std::size_t i = 0; i < args.size(); ++i) FUZZ_CHECK(back[i + 1] == args[i]);
  return 0;
}
