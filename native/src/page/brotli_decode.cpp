// RFC 7932, decoded in one pass into a buffer of the known output size. Section numbers below
// refer to the RFC. Any violation of the format ends decoding with nothing: the page files are
// ours, so a damaged one is a build fault to report, never something to guess around.
#include "page/brotli_decode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvane::page {

namespace {

// Turns a compressed stream into a string of known length by reading header, prefix codes and
// commands strictly in stream order. BitReader hands out the bits, read_prefix_code builds
// PrefixCode tables from them, and Blocks tracks which table applies to the next item. Decoder
// goes through the meta-blocks, writing literals, copies of earlier output and dictionary words
// into one buffer whose filled end is pos_. Since every read moves the shared bit position, a read
// left out or reordered garbles what follows. Broken input throws Damaged from any depth, and
// brotli_decode turns that into an empty optional.
struct Damaged {};
[[noreturn]] void damaged() { throw Damaged{}; }

// Bits are taken from the least significant end of each byte first (section 2).
class BitReader {
 public:
  // Keeps a view, not a copy, so the compressed bytes must outlive the reader.
  explicit BitReader(std::span<const unsigned char> in) : in_(in) {}

  // Loads whole bytes only until n bits are there, so fewer than 8 bits stay over after each call.
  // The largest n used here is 24, which keeps acc_ far below its 64 bits; n of 0 gives 0 and
  // consumes nothing.
  std::uint32_t read(int n) {
    while (count_ < n) {
      if (pos_ == in_.size()) damaged();
      acc_ |= std::uint64_t{in_[pos_++]} << count_;
      count_ += 8;
    }
    auto value = static_cast<std::uint32_t>(acc_ & ((std::uint64_t{1} << n) - 1));
    acc_ >>= n;
    count_ -= n;
    return value;
  }

  // Moves to the next byte boundary; the bits skipped must be zero.
  void align() {
    if (read(count_ % 8) != 0) damaged();
  }

  // Whole bytes, after align().
  void copy(unsigned char* out, std::size_t n) {
    for (; n && count_ >= 8; --n, count_ -= 8, acc_ >>= 8)
      *out++ = static_cast<unsigned char>(acc_);
    // Compares by subtraction, since pos_ never passes the end and pos_ + n could overflow.
    if (in_.size() - pos_ < n) damaged();
    std::memcpy(out, in_.data() + pos_, n);
    pos_ += n;
  }
  void skip(std::size_t n) {
    for (; n && count_ >= 8; --n, count_ -= 8, acc_ >>= 8) {
    }
    if (in_.size() - pos_ < n) damaged();
    pos_ += n;
  }

  // True when no whole byte is left unread; up to 7 bits may remain, which align() has already
  // checked when run() asks.
  [[nodiscard]] bool at_end() const { return pos_ == in_.size() && count_ < 8; }

 private:
  std::span<const unsigned char> in_;
  std::size_t pos_ = 0;
  std::uint64_t acc_ = 0;
  int count_ = 0;
};

// A canonical prefix code (section 3.2), decoded a bit at a time.
class PrefixCode {
 public:
  // Sorts the symbols by code length, then by value, which is all a canonical code needs. Lengths
  // 2, 1, 2 for symbols 0, 1, 2 give symbols_ = {1, 0, 2} and the codes 1 = "0", 0 = "10", 2 =
  // "11". Call it once per object, as count_ is added to and not cleared.
  void build(const std::uint8_t* lengths, int alphabet) {
    std::array<std::uint16_t, 16> offsets{};
    int used = 0, only = 0;
    for (int s = 0; s < alphabet; ++s)
      if (lengths[s]) ++count_[lengths[s]], ++used, only = s;
    // A lone symbol takes no bits at all, so decode() must return it without reading.
    if (used == 1) {
      single_ = only;
      return;
    }
    for (int len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + count_[len];
    symbols_.resize(used);
    for (int s = 0; s < alphabet; ++s)
      if (lengths[s]) symbols_[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }

  int decode(BitReader& bits) const {
    if (single_ >= 0) return single_;
    // At each length, first is the lowest code of that length and index the place of its symbol in
    // symbols_. With the codes 0, 10, 11, reading "11" fails at length 1 (1 - 0 is not below 1),
    // moves to first = 2, index = 1, code = 3, and takes symbols_[1 + 3 - 2].
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
      // The first bit read becomes the highest bit of the code, the reverse of how read()
      // assembles plain numbers.
      code |= static_cast<int>(bits.read(1));
      int count = count_[len];
      if (code - first < count) return symbols_[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    damaged();
  }

 private:
  std::array<std::uint16_t, 16> count_{};
  std::vector<std::uint16_t> symbols_;
  int single_ = -1;
};

// Section 3.4 (simple) and 3.5 (complex) prefix codes.
PrefixCode read_prefix_code(BitReader& bits, int alphabet) {
  std::vector<std::uint8_t> lengths(alphabet, 0);
  PrefixCode code;
  // The value 1 announces the simple form; 0, 2 or 3 is the number of leading entries of the order
  // table to skip in the complex one.
  std::uint32_t hskip = bits.read(2);
  if (hskip == 1) {
    // The smallest width that can hold every symbol: 8 bits for 256, 10 for 704. Ten bits reach
    // 1023, hence the range check on each symbol.
    int width = 0;
    while ((1 << width) < alphabet) ++width;
    int n = static_cast<int>(bits.read(2)) + 1;
    std::array<int, 4> symbols{};
    for (int i = 0; i < n; ++i) {
      symbols[i] = static_cast<int>(bits.read(width));
      if (symbols[i] >= alphabet) damaged();
      for (int j = 0; j < i; ++j)
        if (symbols[j] == symbols[i]) damaged();
    }
    static constexpr std::uint8_t shapes[5][4] = {
        {0, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 2, 0}, {2, 2, 2, 2}, {1, 2, 3, 3}};
    // Four symbols have two possible shapes, chosen by one more bit: all of length 2, or 1, 2, 3,
    // 3. Fewer symbols have one shape each.
    int shape = n == 4 ? 3 + static_cast<int>(bits.read(1)) : n - 1;
    // A single symbol gets length 1 only so that build() counts it as used; it still decodes
    // without bits.
    for (int i = 0; i < n; ++i) lengths[symbols[i]] = n == 1 ? 1 : shapes[shape][i];
    code.build(lengths.data(), alphabet);
    return code;
  }

  // The code lengths of the code-length alphabet, in this order, each in a fixed code of its own.
  static constexpr std::uint8_t order[18] = {1, 2, 3, 4,  0,  5,  17, 6,  16,
                                             7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::uint8_t length_lengths[18] = {};
  // Code space in 32nds: length 1 takes 16, length 5 takes 1. A complete code uses exactly 32, and
  // reading stops there, leaving later lengths zero.
  int space = 32, used = 0;
  for (std::uint32_t i = hskip; i < 18 && space > 0; ++i) {
    int len;
    switch (bits.read(2)) {
      case 0:
        len = 0;
        break;
      case 1:
        len = 4;
        break;
      case 2:
        len = 3;
        break;
      default:
        if (!bits.read(1))
          len = 2;
        else
          len = bits.read(1) ? 5 : 1;
    }
    length_lengths[order[i]] = static_cast<std::uint8_t>(len);
    if (len) space -= 32 >> len, ++used;
  }
  // One used length is allowed to leave space over, because build() makes it a code of no bits.
  if (used != 1 && space != 0) damaged();
  PrefixCode length_code;
  length_code.build(length_lengths, 18);

  // A repeat code that comes before any non-zero length repeats 8.
  int symbol = 0, previous = 8, repeat = 0, repeat_length = 0;
  // Code space again, now in 32768ths, so that the longest length, 15, takes 1. It must end at
  // exactly 0: more would leave bit patterns without a symbol, less would give overlapping codes.
  int left = 32768;
  while (symbol < alphabet && left > 0) {
    int c = length_code.decode(bits);
    if (c < 16) {
      repeat = 0;
      lengths[symbol++] = static_cast<std::uint8_t>(c);
      if (c) previous = c, left -= 32768 >> c;
      continue;
    }
    // 16 repeats the last non-zero length, 17 repeats zero; a run of the same kind extends the
    // count before it.
    int extra = c == 16 ? 2 : 3;
    int length = c == 16 ? previous : 0;
    if (repeat_length != length) repeat = 0, repeat_length = length;
    int before = repeat;
    // Successive repeat codes form one larger number, and only the growth is written. Code 17 with
    // extra bits 2 gives 5 zeros; a second 17 with extra bits 1 makes the total (5 - 2) * 8 + 1 +
    // 3 = 28, so 23 more are added.
    if (repeat > 0) repeat = (repeat - 2) << extra;
    repeat += static_cast<int>(bits.read(extra)) + 3;
    int added = repeat - before;
    if (symbol + added > alphabet) damaged();
    std::fill_n(lengths.begin() + symbol, added, static_cast<std::uint8_t>(length));
    symbol += added;
    if (length) left -= added * (32768 >> length);
  }
  if (left != 0) damaged();
  code.build(lengths.data(), alphabet);
  return code;
}

// Section 9.2: 1-256 in a variable-length form.
int read_count(BitReader& bits) {
  if (!bits.read(1)) return 1;
  int n = static_cast<int>(bits.read(3));
  if (n == 0) return 2;
  // Covers 3 to 256: n = 1 gives 3 or 4, n = 7 gives 129 to 256.
  return (1 << n) + static_cast<int>(bits.read(n)) + 1;
}

// A length is base plus the value of that many extra bits, so {9, 2} stands for 9 to 12.
struct Range {
  std::uint32_t base;
  std::uint8_t bits;
};
// Section 6: block counts.
constexpr Range block_lengths[26] = {
    {1, 2},     {5, 2},     {9, 2},     {13, 2},    {17, 3},    {25, 3},  {33, 3},
    {41, 3},    {49, 4},    {65, 4},    {81, 4},    {97, 4},    {113, 5}, {145, 5},
    {177, 5},   {209, 5},   {241, 6},   {305, 6},   {369, 7},   {497, 8}, {753, 9},
    {1265, 10}, {2289, 11}, {4337, 12}, {8433, 13}, {16625, 24}};
// Section 5: insert and copy lengths.
constexpr Range insert_lengths[24] = {
    {0, 0},   {1, 0},   {2, 0},   {3, 0},   {4, 0},     {5, 0},     {6, 1},     {8, 1},
    {10, 2},  {14, 2},  {18, 3},  {26, 3},  {34, 4},    {50, 4},    {66, 5},    {98, 5},
    {130, 6}, {194, 7}, {322, 8}, {578, 9}, {1090, 10}, {2114, 12}, {6210, 14}, {22594, 24}};
constexpr Range copy_lengths[24] = {{2, 0},   {3, 0},   {4, 0},   {5, 0},   {6, 0},     {7, 0},
                                    {8, 0},   {9, 0},   {10, 1},  {12, 1},  {14, 2},    {18, 2},
                                    {22, 3},  {30, 3},  {38, 4},  {54, 4},  {70, 5},    {102, 5},
                                    {134, 6}, {198, 7}, {326, 8}, {582, 9}, {1094, 10}, {2118, 24}};
// The upper bits of a command symbol pick one of 11 cells, each naming a group of eight insert and
// eight copy codes. Symbol 300 is in cell 4, so insert code 8 + 5 = 13 (50 to 65 literals) and
// copy code 0 + 4 = 4 (6 bytes).
constexpr std::uint8_t insert_cell[11] = {0, 0, 0, 0, 8, 8, 0, 16, 8, 16, 16};
constexpr std::uint8_t copy_cell[11] = {0, 8, 0, 8, 0, 8, 16, 0, 16, 8, 16};

std::uint32_t read_block_length(BitReader& bits, const PrefixCode& code) {
  const Range& r = block_lengths[code.decode(bits)];
  return r.base + bits.read(r.bits);
}

// Section 6: the block types and counts of one category (literals, commands or distances).
struct Blocks {
  int types = 1;
  // With previous starting at 1, a first switch by symbol 0 goes to type 1.
  int type = 0, previous = 1;
  std::uint32_t left = 0;
  PrefixCode type_code, length_code;

  void read_header(BitReader& bits) {
    types = read_count(bits);
    // With a single type nothing more is in the stream, and next() never looks at the count.
    if (types < 2) return;
    type_code = read_prefix_code(bits, types + 2);
    length_code = read_prefix_code(bits, 26);
    left = read_block_length(bits, length_code);
  }
  // Called before each item of the category.
  void next(BitReader& bits) {
    if (types < 2) return;
    if (left == 0) {
      int symbol = type_code.decode(bits);
      // Symbol 0 returns to the type before this one, 1 steps to the following type, and others
      // name a type directly. With 3 types, stepping on from type 2 gives 3, which wraps to 0.
      int t = symbol == 0 ? previous : symbol == 1 ? type + 1 : symbol - 2;
      if (t >= types) t -= types;
      previous = type;
      type = t;
      left = read_block_length(bits, length_code);
      if (left == 0) damaged();
    }
    --left;
  }
};

// Section 7.3.
std::vector<std::uint8_t> read_context_map(BitReader& bits, std::size_t size, int trees) {
  std::vector<std::uint8_t> map(size, 0);
  // With one tree no map is in the stream, so reading on here would consume bits of the next
  // field.
  if (trees < 2) return map;
  int max_run = bits.read(1) ? static_cast<int>(bits.read(4)) + 1 : 0;
  PrefixCode code = read_prefix_code(bits, trees + max_run);
  for (std::size_t i = 0; i < size;) {
    int c = code.decode(bits);
    if (c == 0) {
      ++i;
    } else if (c <= max_run) {
      // Symbol c stands for 2^c zeros plus c extra bits: 1 is 2 or 3 zeros, 2 is 4 to 7. Symbols
      // above max_run are map values raised by max_run.
      std::size_t run = (std::size_t{1} << c) + bits.read(c);
      if (run > size - i) damaged();
      i += run;  // zeros
    } else {
      map[i++] = static_cast<std::uint8_t>(c - max_run);
    }
  }
  if (bits.read(1)) {  // inverse move-to-front
    std::array<std::uint8_t, 256> mtf;
    for (int k = 0; k < 256; ++k) mtf[k] = static_cast<std::uint8_t>(k);
    // Each entry is a place in a list whose used value then moves to the front. The entries 1, 1,
    // 0 become 1, 0, 0.
    for (auto& v : map) {
      std::uint8_t index = v, value = mtf[index];
      v = value;
      std::memmove(mtf.data() + 1, mtf.data(), index);
      mtf[0] = value;
    }
  }
  // The entries index the vectors of prefix codes without a further check.
  for (auto v : map)
    if (v >= trees) damaged();
  return map;
}

// RFC 7932's upper-casing of one UTF-8 character; returns its length.
int upper_case(unsigned char* p, int n) {
  if (p[0] < 192) {
    if (p[0] >= 'a' && p[0] <= 'z') p[0] ^= 32;
    return 1;
  }
  if (p[0] < 224) {
    // The length returned can exceed n when a character is cut short, so the byte is changed only
    // if it lies within the word.
    if (n > 1) p[1] ^= 32;
    return 2;
  }
  if (n > 2) p[2] ^= 5;
  return 3;
}

// Good for one run(), which moves the output out. The window size, the output position and the
// last distances carry over from one meta-block to the next.
class Decoder {
 public:
  Decoder(std::span<const unsigned char> in, std::size_t size) : bits_(in), out_(size, '\0') {}

  std::string run() {
    read_window();
    for (;;) {
      bool last = bits_.read(1);
      if (last && bits_.read(1)) break;  // empty last meta-block
      meta_block(last);
      if (last) break;
    }
    bits_.align();
    // Both ends must match: no whole input byte left, and exactly the promised number of bytes
    // written.
    if (!bits_.at_end() || pos_ != out_.size()) damaged();
    return std::move(out_);
  }

 private:
  // Section 9.1.
  void read_window() {
    int wbits = 16;
    if (bits_.read(1)) {
      int n = static_cast<int>(bits_.read(3));
      if (n) {
        wbits = 17 + n;
      } else {
        int m = static_cast<int>(bits_.read(3));
        if (m == 1) damaged();  // the large-window extension is not RFC 7932
        wbits = m ? 8 + m : 17;
      }
    }
    // The farthest a copy may reach back; greater distances mean dictionary words.
    max_backward_ = (std::size_t{1} << wbits) - 16;
  }

  // Section 9.2.
  void meta_block(bool last) {
    int nibbles = static_cast<int>(bits_.read(2));
    // Here the meta-block carries skipped bytes and adds no output. Its size is stored less one,
    // in n bytes, and n = 0 means nothing to skip.
    if (nibbles == 3) {
      if (bits_.read(1)) damaged();
      int n = static_cast<int>(bits_.read(2));
      std::size_t skip = 0;
      for (int i = 0; i < n; ++i) {
        std::uint32_t byte = bits_.read(8);
        if (i == n - 1 && n > 1 && byte == 0) damaged();
        skip |= std::size_t{byte} << (8 * i);
      }
      if (n) ++skip;
      bits_.align();
      bits_.skip(skip);
      return;
    }
    nibbles += 4;
    std::size_t length = 0;
    for (int i = 0; i < nibbles; ++i) {
      std::uint32_t nibble = bits_.read(4);
      // A top nibble of zero is refused, as a shorter form would have held the same length.
      if (i == nibbles - 1 && nibbles > 4 && nibble == 0) damaged();
      length |= std::size_t{nibble} << (4 * i);
    }
    ++length;
    // Later writes rely on this bound: they check only against what remains of the meta-block.
    if (length > out_.size() - pos_) damaged();
    // The last meta-block has no such bit, so the test of last must come first.
    if (!last && bits_.read(1)) {  // uncompressed
      bits_.align();
      bits_.copy(reinterpret_cast<unsigned char*>(out_.data()) + pos_, length);
      pos_ += length;
      return;
    }
    compressed(length);
  }

  void compressed(std::size_t remaining) {
    Blocks literals, commands, distances;
    literals.read_header(bits_);
    commands.read_header(bits_);
    distances.read_header(bits_);
    int postfix = static_cast<int>(bits_.read(2));
    int direct = static_cast<int>(bits_.read(4)) << postfix;
    std::vector<std::uint8_t> modes(literals.types);
    for (auto& m : modes) m = static_cast<std::uint8_t>(bits_.read(2));
    int literal_trees = read_count(bits_);
    auto literal_map = read_context_map(bits_, std::size_t{64} * literals.types, literal_trees);
    int distance_trees = read_count(bits_);
    auto distance_map = read_context_map(bits_, std::size_t{4} * distances.types, distance_trees);
    std::vector<PrefixCode> literal_codes, command_codes, distance_codes;
    for (int i = 0; i < literal_trees; ++i) literal_codes.push_back(read_prefix_code(bits_, 256));
    for (int i = 0; i < commands.types; ++i) command_codes.push_back(read_prefix_code(bits_, 704));
    // 16 codes based on recent distances, then the direct ones, then 48 groups of 2^postfix codes
    // with extra bits.
    int distance_alphabet = 16 + direct + (48 << postfix);
    for (int i = 0; i < distance_trees; ++i)
      distance_codes.push_back(read_prefix_code(bits_, distance_alphabet));

    auto* out = reinterpret_cast<unsigned char*>(out_.data());
    while (remaining > 0) {
      commands.next(bits_);
      int symbol = command_codes[commands.type].decode(bits_);
      int cell = symbol >> 6;
      const Range& ir = insert_lengths[insert_cell[cell] + ((symbol >> 3) & 7)];
      const Range& cr = copy_lengths[copy_cell[cell] + (symbol & 7)];
      // The extra bits of both lengths come before the literals, so copy is read here even when it
      // goes unused.
      std::size_t insert = ir.base + bits_.read(ir.bits);
      std::size_t copy = cr.base + bits_.read(cr.bits);

      if (insert > remaining) damaged();
      remaining -= insert;
      for (; insert; --insert) {
        literals.next(bits_);
        unsigned p1 = pos_ > 0 ? out[pos_ - 1] : 0, p2 = pos_ > 1 ? out[pos_ - 2] : 0;
        // Each mode has 512 entries: 256 for the last byte written and 256 for the one before it.
        // Together they give the context that selects the literal's code.
        const unsigned char* lookup = brotli_tables::context_lookup + modes[literals.type] * 512;
        int context = lookup[p1] | lookup[256 + p2];
        out[pos_++] = static_cast<unsigned char>(
            literal_codes[literal_map[literals.type * 64 + context]].decode(bits_));
      }
      if (remaining == 0) break;  // the command's copy part is not used

      std::int64_t distance;
      bool reuse_last = false;
      // Commands below 128 imply the last distance; no distance code is read, and the distance
      // block count must not move.
      if (symbol < 128) {
        distance = last_[0];
        reuse_last = true;
      } else {
        distances.next(bits_);
        // Copy lengths 2, 3 and 4 have contexts 0, 1 and 2; longer ones share 3.
        int context = copy > 4 ? 3 : static_cast<int>(copy) - 2;
        int code = distance_codes[distance_map[distances.type * 4 + context]].decode(bits_);
        reuse_last = code == 0;
        distance = read_distance(code, postfix, direct);
      }

      std::size_t max_distance = std::min(pos_, max_backward_);
      // Beyond the reachable output, the excess names a dictionary word: with 100 bytes reachable,
      // distance 101 is word id 0. Such distances are not entered in last_.
      if (distance > static_cast<std::int64_t>(max_distance)) {
        dictionary_word(static_cast<std::size_t>(distance) - max_distance - 1, copy, remaining);
        continue;
      }
      // Reusing the last distance leaves the list alone; entering it again would push out an older
      // one.
      if (!reuse_last) last_ = {distance, last_[0], last_[1], last_[2]};
      if (copy > remaining) damaged();
      remaining -= copy;
      // Byte by byte: the source may overlap what is being written.
      for (std::size_t from = pos_ - static_cast<std::size_t>(distance); copy; --copy)
        out[pos_++] = out[from++];
    }
  }

  // Section 4.
  std::int64_t read_distance(int code, int postfix, int direct) {
    if (code < 16) {
      static constexpr int base[16] = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
      static constexpr int delta[16] = {0, 0, 0, 0, -1, 1, -2, 2, -3, 3, -1, 1, -2, 2, -3, 3};
      // Codes 0 to 3 take one of the last four distances; 4 to 15 vary one of the latest two by up
      // to 3, which may fall to zero or below.
      std::int64_t d = last_[base[code]] + delta[code];
      if (d <= 0) damaged();
      return d;
    }
    if (code < 16 + direct) return code - 15;
    int x = code - direct - 16;
    int extra = 1 + (x >> (postfix + 1));
    // Each pair of groups doubles its span. With postfix and direct 0, code 16 gives 1 or 2, code
    // 17 gives 3 or 4, and code 18 gives 5 to 8.
    std::int64_t offset = ((std::int64_t{2} + ((x >> postfix) & 1)) << extra) - 4;
    return ((offset + bits_.read(extra)) << postfix) + (x & ((1 << postfix) - 1)) + direct + 1;
  }

  // Section 8: a static dictionary word, transformed.
  void dictionary_word(std::size_t id, std::size_t length, std::size_t& remaining) {
    if (length < 4 || length > 24) damaged();
    int index_bits = brotli_tables::size_bits_by_length[length];
    if (index_bits == 0) damaged();
    // The low bits choose the word and the rest the transform: with 10 index bits, id 2053 is word
    // 5 under transform 2.
    std::size_t index = id & ((std::size_t{1} << index_bits) - 1);
    std::size_t transform_id = id >> index_bits;
    if (transform_id >= 121) damaged();
    const brotli_tables::Transform& t = brotli_tables::transforms[transform_id];
    const unsigned char* word =
        brotli_tables::dictionary + brotli_tables::offsets_by_length[length] + index * length;

    unsigned char buffer[8 + 24 + 8];
    std::size_t n = t.prefix_size;
    std::memcpy(buffer, t.prefix, n);
    int word_length = static_cast<int>(length);
    // Types 1 to 9 drop that many bytes from the end, types from 12 drop type - 11 from the start,
    // 10 upper-cases the first character and 11 all of them.
    if (t.type >= 1 && t.type <= 9) word_length = std::max(0, word_length - t.type);
    if (t.type >= 12) {
      int skip = std::min(word_length, t.type - 11);
      word += skip;
      word_length -= skip;
    }
    std::memcpy(buffer + n, word, static_cast<std::size_t>(word_length));
    if (t.type == 10 && word_length > 0) upper_case(buffer + n, word_length);
    if (t.type == 11)
      for (int k = 0; k < word_length;) k += upper_case(buffer + n + k, word_length - k);
    n += static_cast<std::size_t>(word_length);
    std::memcpy(buffer + n, t.suffix, t.suffix_size);
    n += t.suffix_size;
    // The transformed size counts, not the command's copy length, so the check has to wait until
    // here.
    if (n > remaining) damaged();
    std::memcpy(out_.data() + pos_, buffer, n);
    pos_ += n;
    remaining -= n;
  }

  BitReader bits_;
  std::string out_;
  std::size_t pos_ = 0;
  std::size_t max_backward_ = 0;
  std::array<std::int64_t, 4> last_{4, 11, 15, 16};  // last distance first
};

}  // namespace

// size must be the exact decoded size. An empty result string is a success for size 0; damage
// gives no value.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream, std::size_t size) {
  try {
    return Decoder(stream, size).run();
  } catch (const Damaged&) {
    return std::nullopt;
  }
}

}  // namespace tolvane::page
