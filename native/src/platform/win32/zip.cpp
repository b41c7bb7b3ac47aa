// A small zip reader over zlib: the central directory for where each entry lies and how big it
// is, then the entry's own header for where its bytes begin. Stored and deflated entries only,
// which is all the engines' release archives use; every entry's CRC-32 and size are checked.
#include "platform/zip.h"

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/win32/text.h"

namespace tolvane::platform {

namespace {

constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::size_t end_size = 22;
constexpr std::size_t max_comment = 0xFFFF;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(u16(p)) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
}
std::uint64_t u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

// The archive, read at given offsets.
class File {
 public:
  explicit File(const std::filesystem::path& path)
      : h_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr)) {
    LARGE_INTEGER size{};
    if (h_ != INVALID_HANDLE_VALUE && GetFileSizeEx(h_, &size))
      size_ = static_cast<std::uint64_t>(size.QuadPart);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }

  [[nodiscard]] bool is_open() const { return h_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] std::uint64_t size() const { return size_; }

  // Exactly length bytes at offset, or nothing.
  bool read(std::uint64_t offset, void* into, std::size_t length) {
    if (offset > size_ || length > size_ - offset) return false;
    LARGE_INTEGER where{};
    where.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(h_, where, nullptr, FILE_BEGIN)) return false;
    auto* out = static_cast<char*>(into);
    while (length > 0) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length, 1 << 20));
      DWORD got = 0;
      if (!ReadFile(h_, out, want, &got, nullptr) || got == 0) return false;
      out += got;
      length -= got;
    }
    return true;
  }

 private:
  HANDLE h_;
  std::uint64_t size_ = 0;
};

struct Entry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t header_offset = 0;
};

// Where the central directory lies and how many entries it holds, from the end record (and the
// zip64 end record where the plain one's fields overflowed).
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

std::expected<Directory, std::string> find_directory(File& file) {
  const std::uint64_t tail = std::min<std::uint64_t>(file.size(), end_size + max_comment);
  std::vector<unsigned char> end(static_cast<std::size_t>(tail));
  if (tail < end_size || !file.read(file.size() - tail, end.data(), end.size()))
    return std::unexpected("it is too short to be a zip archive");
  // The end record is the last one whose comment reaches exactly to the end of the file.
  std::optional<std::size_t> at;
  for (std::size_t i = end.size() - end_size + 1; i-- > 0;) {
    if (u32(&end[i]) == end_signature && i + end_size + u16(&end[i + 20]) == end.size()) {
      at = i;
      break;
    }
  }
  if (!at) return std::unexpected("it has no zip directory");
  const unsigned char* record = &end[*at];
  Directory dir{u32(record + 16), u32(record + 12), u16(record + 10)};
  if (u16(record + 4) != 0 || u16(record + 6) != 0)
    return std::unexpected("it is split across several files");
  if (dir.offset == 0xFFFFFFFF || dir.size == 0xFFFFFFFF || dir.entries == 0xFFFF) {
    const std::uint64_t end_offset = file.size() - tail + *at;
    unsigned char locator[20];
    unsigned char record64[56];
    if (end_offset < sizeof locator ||
        !file.read(end_offset - sizeof locator, locator, sizeof locator) ||
        u32(locator) != zip64_locator_signature ||
        !file.read(u64(locator + 8), record64, sizeof record64) ||
        u32(record64) != zip64_end_signature)
      return std::unexpected("its zip64 directory record is missing");
    dir = {u64(record64 + 48), u64(record64 + 40), u64(record64 + 32)};
  }
  if (dir.offset > file.size() || dir.size > file.size() - dir.offset)
    return std::unexpected("its directory lies outside the file");
  return dir;
}

std::expected<std::vector<Entry>, std::string> read_directory(File& file) {
  auto dir = find_directory(file);
  if (!dir) return std::unexpected(dir.error());
  std::vector<unsigned char> bytes(static_cast<std::size_t>(dir->size));
  if (!file.read(dir->offset, bytes.data(), bytes.size()))
    return std::unexpected("its directory cannot be read");
  std::vector<Entry> entries;
  std::size_t at = 0;
  for (std::uint64_t n = 0; n < dir->entries; ++n) {
    if (bytes.size() - at < 46 || u32(&bytes[at]) != central_signature)
      return std::unexpected("its directory is damaged");
    const unsigned char* h = &bytes[at];
    const std::size_t name_length = u16(h + 28);
    const std::size_t extra_length = u16(h + 30);
    const std::size_t comment_length = u16(h + 32);
    if (bytes.size() - at - 46 < name_length + extra_length + comment_length)
      return std::unexpected("its directory is damaged");
    Entry e;
    e.flags = u16(h + 8);
    e.method = u16(h + 10);
    e.crc = u32(h + 16);
    e.compressed = u32(h + 20);
    e.size = u32(h + 24);
    e.header_offset = u32(h + 42);
    e.name.assign(reinterpret_cast<const char*>(h + 46), name_length);
    // Sizes and offsets that overflowed 32 bits are in the zip64 extra field, in this order, each
    // present only when its plain field is all ones.
    const unsigned char* extra = h + 46 + name_length;
    for (std::size_t x = 0; x + 4 <= extra_length;) {
      const std::uint16_t id = u16(extra + x);
      const std::size_t length = u16(extra + x + 2);
      if (x + 4 + length > extra_length) break;
      if (id == 0x0001) {
        const unsigned char* field = extra + x + 4;
        std::size_t left = length;
        for (std::uint64_t* value : {&e.size, &e.compressed, &e.header_offset}) {
          if (*value != 0xFFFFFFFF) continue;
          if (left < 8) return std::unexpected("its directory is damaged");
          *value = u64(field);
          field += 8;
          left -= 8;
        }
      }
      x += 4 + length;
    }
    entries.push_back(std::move(e));
    at += 46 + name_length + extra_length + comment_length;
  }
  return entries;
}

std::string last_component(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Why an entry cannot be taken out: the end of a sentence about it, and whether that means the
// archive is damaged or only that this reader does not take it.
struct EntryFault {
  std::string what;
  bool damaged = true;
};

// Copies (stored) or inflates (deflated) one entry into out, checking its size and CRC-32.
std::expected<void, EntryFault> extract(File& file, const Entry& e, std::ofstream& out) {
  if (e.flags & 0x0001) return std::unexpected(EntryFault{"is encrypted", false});
  if (e.method != 0 && e.method != 8)
    return std::unexpected(EntryFault{"is compressed in a way that cannot be read here", false});
  unsigned char local[30];
  if (!file.read(e.header_offset, local, sizeof local) || u32(local) != local_signature)
    return std::unexpected(EntryFault{"has a damaged header"});
  const std::uint64_t data = e.header_offset + sizeof local + u16(local + 26) + u16(local + 28);
  if (data > file.size() || e.compressed > file.size() - data)
    return std::unexpected(EntryFault{"lies partly outside the file"});
  if (e.method == 0 && e.compressed != e.size)
    return std::unexpected(EntryFault{"has sizes that disagree"});

  z_stream z{};
  if (e.method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK)
    return std::unexpected(EntryFault{"cannot be inflated", false});
  struct EndInflate {
    z_stream* z;
    bool active;
    ~EndInflate() {
      if (active) inflateEnd(z);
    }
  } end_inflate{&z, e.method == 8};

  std::vector<unsigned char> in(256 * 1024);
  std::vector<unsigned char> inflated(e.method == 8 ? 256 * 1024 : 0);
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t written = 0;
  // False once more has come out than the directory says the entry holds: nothing larger than
  // announced is ever written.
  auto emit = [&](const unsigned char* bytes, std::size_t n) {
    written += n;
    if (written > e.size) return false;
    crc = crc32_z(crc, bytes, n);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
    return true;
  };
  const EntryFault too_long{"holds more than its size says"};
  bool finished = e.method == 0;
  std::uint64_t offset = data;
  std::uint64_t left = e.compressed;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
    if (!file.read(offset, in.data(), n)) return std::unexpected(EntryFault{"cannot be read"});
    offset += n;
    left -= n;
    if (e.method == 0) {
      if (!emit(in.data(), n)) return std::unexpected(too_long);
      continue;
    }
    if (finished) return std::unexpected(EntryFault{"has data after its end"});
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    // Until this input is used up and the decoder has nothing more to give for it.
    do {
      z.next_out = inflated.data();
      z.avail_out = static_cast<uInt>(inflated.size());
      const uInt before = z.avail_in;
      const int status = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = inflated.size() - z.avail_out;
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        return std::unexpected(EntryFault{"has damaged compressed data"});
      if (!emit(inflated.data(), produced)) return std::unexpected(too_long);
      if (status == Z_STREAM_END) {
        finished = true;
        if (z.avail_in > 0) return std::unexpected(EntryFault{"has data after its end"});
        break;
      }
      if (produced == 0 && z.avail_in == before) break;  // no progress: more input is needed
    } while (z.avail_in > 0 || z.avail_out == 0);
  }
  if (!finished) return std::unexpected(EntryFault{"ends too soon"});
  if (written != e.size) return std::unexpected(EntryFault{"holds less than its size says"});
  if (crc != e.crc) return std::unexpected(EntryFault{"does not match its checksum"});
  return {};
}

}  // namespace

std::expected<void, std::string> extract_from_zip(const std::filesystem::path& zip,
                                                  std::span<const ZipPick> picks) {
  const std::string zip_name = win32::narrow(zip.filename().native());
  File file(zip);
  if (!file.is_open())
    return std::unexpected("The archive " + zip_name +
                           " cannot be opened: " + win32::last_error_text());
  auto entries = read_directory(file);
  if (!entries)
    return std::unexpected("The archive " + zip_name + " is damaged: " + entries.error() + ".");

  std::vector<std::filesystem::path> written;
  auto undo = [&] {
    std::error_code ignored;
    for (const auto& path : written) std::filesystem::remove(path, ignored);
  };
  for (const ZipPick& pick : picks) {
    // The first entry of that name, in whatever folder; folders themselves end with a slash.
    const auto found = std::ranges::find_if(*entries, [&](const Entry& e) {
      return !e.name.empty() && e.name.back() != '/' && last_component(e.name) == pick.name;
    });
    if (found == entries->end()) {
      undo();
      return std::unexpected("The archive " + zip_name + " holds no file named " + pick.name + ".");
    }
    // Nothing larger than the entry's size is ever written (see extract), so its size is checked.
    if (auto refused = entry_refused(pick, found->size)) {
      undo();
      return std::unexpected(*refused);
    }
    written.push_back(pick.dest);
    std::ofstream out(pick.dest, std::ios::binary | std::ios::trunc);
    if (!out) {
      undo();
      return std::unexpected("Could not write " + win32::narrow(pick.dest.native()) + ".");
    }
    auto done = extract(file, *found, out);
    out.close();
    if (!done) {
      undo();
      return std::unexpected("The archive " + zip_name +
                             (done.error().damaged ? " is damaged: " : " cannot be read: ") +
                             "its entry " + found->name + " " + done.error().what + ".");
    }
    if (!out) {
      undo();
      return std::unexpected("Could not write " + win32::narrow(pick.dest.native()) + ".");
    }
  }
  return {};
}

}  // namespace tolvane::platform
