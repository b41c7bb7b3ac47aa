// The built-in Brotli decoder against the system's encoder: every page file and generated data,
// through the encoder's qualities, windows and modes; damaged streams give nothing.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "page/brotli_decode.h"

namespace {

using tolvane::page::brotli_decode;

// BrotliEncoderCompress takes size as the capacity of the buffer and gives it back as the length
// of the stream, so out is cut to that length before it is returned. The buffer starts at the
// encoder's own worst case plus 16 bytes.
std::vector<unsigned char> compress(const std::string& data, int quality, int window,
                                    BrotliEncoderMode mode) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, window, mode, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Input {
  std::string name;
  std::string data;
};

// A dot in a name marks a file of the page; the generated inputs have none, and the round-trip
// test relies on that to tell a missing file from data that is empty on purpose.
std::vector<Input> inputs() {
  std::vector<Input> all;
  // every document, style sheet and script of the page, as the build embeds them
  std::vector<std::filesystem::path> page;
  for (const auto& entry : std::filesystem::directory_iterator(TOLVANE_PAGE_DIR)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".html" || ext == ".css" || ext == ".js"))
      page.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting keeps the order of the inputs the same from
  // run to run.
  std::ranges::sort(page);
  for (const auto& path : page) all.push_back({path.filename().string(), read_file(path.string())});
  std::mt19937 rng(7);
  std::string noise(150000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  all.push_back({"noise", noise});  // stored as uncompressed meta-blocks
  std::string text;
  for (int i = 0; i < 40000; ++i)
    text += "The Video and the AUDIO of " + std::to_string(i % 89) + " \xc3\xa9t\xc3\xa9 ";
  all.push_back({"text", text});  // dictionary words with their transforms, UTF-8 contexts
  std::string words;
  // The index runs from 0 to 3, so it picks one of the four bytes and never the literal's
  // terminating zero.
  for (int i = 0; i < 30000; ++i) words += static_cast<char>("ab\x01\xff"[rng() % 4]);
  all.push_back({"signed", words});
  all.push_back({"empty", ""});
  all.push_back({"one byte", "x"});
  return all;
}

TEST(BrotliDecode, MatchesTheEncoderAcrossQualitiesWindowsAndModes) {
  for (const Input& input : inputs()) {
    // read_file gives an empty string for a file it cannot open, and an empty string would pass
    // the round trip unnoticed.
    if (input.name.contains('.')) {
      ASSERT_FALSE(input.data.empty()) << input.name << " is missing";
    }
    for (int quality : {0, 1, 4, 9, 11})
      for (int window : {10, 16, 24})
        for (auto mode : {BROTLI_MODE_GENERIC, BROTLI_MODE_TEXT, BROTLI_MODE_FONT}) {
          auto stream = compress(input.data, quality, window, mode);
          auto out = brotli_decode(stream, input.data.size());
          ASSERT_TRUE(out) << input.name << " q" << quality << " w" << window;
          // Compared inside ASSERT_TRUE, so a mismatch prints the input's name and settings, not
          // two buffers of up to megabytes.
          ASSERT_TRUE(*out == input.data) << input.name << " q" << quality << " w" << window;
        }
  }
}

TEST(BrotliDecode, DamagedOrMisSizedStreamsGiveNothing) {
  std::string data = read_file(std::string(TOLVANE_PAGE_DIR) + "/styles.css");
  auto stream = compress(data, 11, 22, BROTLI_MODE_TEXT);
  // The stream itself is whole here; only the promised size is off by one, in both directions.
  EXPECT_FALSE(brotli_decode(stream, data.size() - 1));
  EXPECT_FALSE(brotli_decode(stream, data.size() + 1));
  EXPECT_FALSE(brotli_decode({}, 0));
  auto trailing = stream;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing, data.size()));
  // Each cut keeps the first 0, 7, 14 and so on bytes; cut stays below the stream's size, so the
  // whole stream, which would decode, is not among them.
  for (std::size_t cut = 0; cut < stream.size(); cut += 7)
    EXPECT_FALSE(brotli_decode(std::span(stream).first(cut), data.size())) << "cut at " << cut;
  // Flipped bits must never crash or read out of bounds; what comes out must be the right size.
  std::mt19937 rng(3);
  for (int i = 0; i < 3000; ++i) {
    auto bad = stream;
    // Flips exactly one bit: a shift of 3, for example, toggles 0x08 in the chosen byte.
    bad[rng() % bad.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
    if (auto out = brotli_decode(bad, data.size())) {
      EXPECT_EQ(out->size(), data.size());
    }
  }
}

}  // namespace
