// The command line as the engine will split it, and the UTF-8 and UTF-16 conversions.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/process.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"

namespace tolvane::platform::win32 {
namespace {

// Splits a command line the way the shell and the C runtime do.
std::vector<std::wstring> split(const std::wstring& line) {
  // The Windows splitter acts as an independent check: what command_line builds is read back by
  // code that shares nothing with it.
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out;
  // A failed split gives an empty list, which the size assertion in the round-trip test catches
  // before anything is indexed.
  if (!argv) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
  // The pointers and their strings share one block, so a single free after the copies is enough.
  LocalFree(argv);
  return out;
}

// An argument as the program should receive it, and the exact text that must stand for it on the
// line.
struct QuoteCase {
  std::wstring arg;
  std::wstring quoted;
};

TEST(CommandLine, QuotesEachArgumentByTheWindowsRules) {
  const std::vector<QuoteCase> cases = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\"b", L"a\\\"b"},
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
      {L"C:\\my dir\\\\", L"\"C:\\my dir\\\\\\\\\""},
      {L"back\\\"quote", L"back\\\\\\\"quote"},
      {L"a\\\\b", L"a\\\\b"},
      {L"-o", L"-o"},
      {L"--", L"--"},
      {L"\\\\server\\share", L"\\\\server\\share"},
  };
  for (const auto& c : cases) {
    // append_quoted adds to what is there, so each case needs a fresh string.
    std::wstring line;
    append_quoted(line, c.arg);
    EXPECT_EQ(line, c.quoted) << narrow(c.arg);
  }
}

TEST(CommandLine, EveryArgumentReadsBackUnchanged) {
  const std::vector<std::wstring> args = {
      L"with space",
      L"say \"hi\"",
      L"trailing\\",
      L"trailing space\\",
      L"",
      L"-leading",
      L"--",
      L"한국어 제목",
      L"emoji \U0001F3AC",
      L"\\\\\"",
      L"\"",
      L"\\",
      L"  ",
      L"a\tb",
      L"https://example.com/watch?v=1&t=2",
      L"%PATH%",
      L"^&|<>",
      L"end\\\\",
  };
  auto line = command_line(L"C:\\Program Files\\Tolvane\\binaries\\yt-dlp.exe", args);
  ASSERT_TRUE(line) << line.error();
  const auto parsed = split(*line);
  ASSERT_EQ(parsed.size(), args.size() + 1);
  EXPECT_EQ(parsed[0], L"C:\\Program Files\\Tolvane\\binaries\\yt-dlp.exe");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(parsed[i + 1], args[i]) << i;
}

TEST(CommandLine, RefusesWhatACommandLineCannotCarry) {
  // The length 8 keeps the NUL and the tail; without it the string would end at "bad".
  const std::vector<std::wstring> with_nul = {L"ok", std::wstring(L"bad\0tail", 8)};
  auto line = command_line(L"C:\\engine.exe", with_nul);
  ASSERT_FALSE(line);
  EXPECT_NE(line.error().find("Argument 2"), std::string::npos);
  // Backslash escapes don't work in the program name, so a quote there cannot be expressed.
  EXPECT_FALSE(command_line(L"C:\\bad\"name.exe", {}));
}

TEST(Text, ConvertsBetweenUtf8AndUtf16) {
  const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD";  // two Hangul syllables
  const std::string emoji = "\xF0\x9F\x8E\xAC";           // outside the Basic Multilingual Plane
  EXPECT_EQ(widen(korean), L"\uD55C\uAD6D");
  EXPECT_EQ(widen(emoji), L"\U0001F3AC");
  EXPECT_EQ(narrow(widen(korean + "/" + emoji)), korean + "/" + emoji);

  const std::string fffd = "\xEF\xBF\xBD";
  // Unpaired surrogates, at the end, in the middle, or the wrong way round.
  EXPECT_EQ(narrow(std::wstring(L"a") + wchar_t(0xD800)), "a" + fffd);
  EXPECT_EQ(narrow(std::wstring{wchar_t(0xDC00), L'b'}), fffd + "b");
  EXPECT_EQ(narrow(std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}), fffd + fffd);
  // Invalid UTF-8: a stray continuation byte, a truncated sequence, an overlong form, a surrogate.
  EXPECT_EQ(widen("\x80x"), L"\uFFFDx");
  // ED 95 could still begin a valid character, so the pair yields one replacement; C0, and ED
  // before A0, cannot, so there each byte yields its own.
  EXPECT_EQ(widen("\xED\x95"), L"\uFFFD");
  EXPECT_EQ(widen("\xC0\xAF"), L"\uFFFD\uFFFD");
  EXPECT_EQ(widen("\xED\xA0\x80"), L"\uFFFD\uFFFD\uFFFD");
}

TEST(Text, PathsCarryUnicodeBothWays) {
  // Windows file names may hold an unpaired surrogate; it becomes U+FFFD, so such a path does not
  // convert back.
  const std::wstring wide = std::wstring(L"C:\\\uD55C\\\U0001F3AC\\") + wchar_t(0xD800);
  EXPECT_EQ(path_to_utf8(std::filesystem::path(wide)),
            "C:\\\xED\x95\x9C\\\xF0\x9F\x8E\xAC\\\xEF\xBF\xBD");
  EXPECT_EQ(path_from_utf8("C:\\\xED\x95\x9C").native(), L"C:\\\uD55C");
}

TEST(Text, ErrorTextNamesTheCause) {
  // The wording follows the system's language, so only the code, 2, is looked for.
  const std::string text = error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.find("(2)"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

}  // namespace
}  // namespace tolvane::platform::win32
