// One table of byte sequences and what each part of the host makes of them: the repair, the
// check, the JSON writer, and on Windows the conversion to UTF-16.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "text/utf8.h"
#ifdef _WIN32
#include "platform/win32/text.h"
#endif

namespace tolvane::text {
namespace {

struct Case {
  std::string bytes;
  std::string repaired;  // the bytes themselves when they are well-formed
};

std::string r(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += replacement_utf8;
  return out;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Well-formed, one to four bytes, and the edges of each length's range.
      {"", ""},
      {"plain ASCII, with \x7F", "plain ASCII, with \x7F"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"\xC2\x80 \xC3\xA9 \xDF\xBF", "\xC2\x80 \xC3\xA9 \xDF\xBF"},
      {"\xE0\xA0\x80 \xE2\x82\xAC \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF",
       "\xE0\xA0\x80 \xE2\x82\xAC \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF"},
      {"\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"한국어 😀 日本語", "한국어 😀 日本語"},
      // Cut off at the end: whatever was begun is one replacement.
      {"a.b\xE2\x82", "a.b" + r(1)},
      {"\xC3", r(1)},
      {"\xE2", r(1)},
      {"\xF0\x9F", r(1)},
      {"\xF0\x9F\x98", r(1)},
      // Cut off inside the text, by ASCII or by the start of another sequence.
      {"\xE2\x82"
       "A",
       r(1) + "A"},
      {"\xF0\x9F\x98 x", r(1) + " x"},
      {"\xE2\x82\xE2\x82\xAC", r(1) + "\xE2\x82\xAC"},
      {"\xC3\xC3\xA9", r(1) + "\xC3\xA9"},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", r(1) + "\xF0\x9F\x98\x80"},
      // Overlong forms: the lead byte cannot start them, so each byte is one replacement.
      {"\xC0\x80", r(2)},
      {"\xC0\xAF", r(2)},
      {"\xC1\xBF", r(2)},
      {"\xE0\x80\x80", r(3)},
      {"\xE0\x9F\xBF", r(3)},
      {"\xF0\x80\x80\x80", r(4)},
      {"\xF0\x8F\xBF\xBF", r(4)},
      {"\xE0\x80"
       "A",
       r(2) + "A"},
      // Surrogates, alone or as a pair written the way UTF-16 would hold it.
      {"\xED\xA0\x80", r(3)},
      {"\xED\xBF\xBF", r(3)},
      {"\xED\xA0\xBD\xED\xB8\x80", r(6)},
      // Past U+10FFFF.
      {"\xF4\x90\x80\x80", r(4)},
      {"\xF4\xBF\xBF\xBF", r(4)},
      // Continuation bytes with nothing before them.
      {"\x80", r(1)},
      {"\xBF", r(1)},
      {"a\x80\x80"
       "b",
       "a" + r(2) + "b"},
      {"\xC3\xA9\xA9", "\xC3\xA9" + r(1)},
      // Bytes that never appear in UTF-8: C0, C1, F5 to FF.
      {"\xC0", r(1)},
      {"\xC1"
       "x",
       r(1) + "x"},
      {"\xF5\x80\x80\x80", r(4)},
      {"\xF7\xBF\xBF\xBF", r(4)},
      {"\xF8\x88\x80\x80\x80", r(5)},
      {"\xFE\xFF", r(2)},
      {"a\xFF"
       "b",
       "a" + r(1) + "b"},
      // Everything at once, after the Unicode Standard's own example.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r(3) + "b" + r(1) + "c" + r(2) + "d"},
      // A long well-formed run before the fault, past the eight-byte steps over ASCII.
      {"0123456789abcdef\xC3\xA9 0123456789\xE2", "0123456789abcdef\xC3\xA9 0123456789" + r(1)},
  };
  return table;
}

TEST(Utf8, RepairsEachMaximalSubpartOnce) {
  for (const auto& c : cases()) {
    const bool well_formed = c.bytes == c.repaired;
    EXPECT_EQ(is_valid_utf8(c.bytes), well_formed) << c.bytes;
    EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(c.repaired)) << c.bytes;
    EXPECT_EQ(to_valid_utf8(c.repaired), c.repaired) << c.bytes;
    if (!well_formed) {
      const std::size_t good = valid_prefix_length(c.bytes);
      EXPECT_LT(good, c.bytes.size()) << c.bytes;
      EXPECT_EQ(std::string_view(c.repaired).substr(0, good),
                std::string_view(c.bytes).substr(0, good));
    }
    // Stepping through the bytes one character at a time and writing each back gives the same.
    std::string stepped;
    for (std::string_view rest = c.bytes; !rest.empty();) {
      const Decoded d = decode_one(rest);
      ASSERT_GE(d.length, 1) << c.bytes;
      append_utf8(stepped, d.code_point);
      rest.remove_prefix(d.length);
    }
    EXPECT_EQ(stepped, c.repaired) << c.bytes;
    // The JSON writer's own replacement follows the same rule.
    EXPECT_EQ(dump_json(Json(c.bytes)), dump_json(Json(c.repaired))) << c.bytes;
#ifdef _WIN32
    EXPECT_EQ(platform::win32::widen(c.bytes), platform::win32::widen(c.repaired)) << c.bytes;
    EXPECT_EQ(platform::win32::narrow(platform::win32::widen(c.bytes)), c.repaired) << c.bytes;
#endif
  }
}

TEST(Utf8, DecodesAndEncodesCodePoints) {
  struct Point {
    std::string bytes;
    char32_t code_point;
  };
  const Point points[] = {
      {"A", U'A'},
      {"\xC3\xA9", U'\u00E9'},
      {"\xE2\x82\xAC", U'\u20AC'},
      {"\xEF\xBF\xBF", U'\uFFFF'},
      {"\xF0\x9F\x98\x80", U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'},
  };
  for (const auto& p : points) {
    const Decoded d = decode_one(p.bytes);
    EXPECT_TRUE(d.valid) << p.bytes;
    EXPECT_EQ(d.code_point, p.code_point) << p.bytes;
    EXPECT_EQ(d.length, p.bytes.size()) << p.bytes;
    std::string encoded;
    append_utf8(encoded, p.code_point);
    EXPECT_EQ(encoded, p.bytes);
  }
  // What is no Unicode scalar value is written as U+FFFD, never as bytes that are not UTF-8.
  for (const char32_t bad : {char32_t(0xD800), char32_t(0xDFFF), char32_t(0x110000)}) {
    std::string encoded;
    append_utf8(encoded, bad);
    EXPECT_EQ(encoded, replacement_utf8);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\n2023.03.04\r\n"), "2023.03.04");
  EXPECT_EQ(trim("\u00a0\u3000x y\u2003"), "x y");
  EXPECT_EQ(trim("\u0085x\u2028"), "x");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim(""), "");
  // Zero-width space is not white space; neither are stray bytes, even those that end the
  // encoding of a space character.
  EXPECT_EQ(trim(" \u200Bx "), "\u200Bx");
  EXPECT_EQ(trim(" \x85x\xA0 "), "\x85x\xA0");
  EXPECT_EQ(trim("x\xE3\x80"), "x\xE3\x80");
}

}  // namespace
}  // namespace tolvane::text
