#pragma once
// Taking files out of a zip archive (libarchive on Linux; a small reader over zlib on Windows).
#include <cstdint>
#include <expected>
#include <optional>
#include <filesystem>
#include <span>
#include <string>

namespace tolvane::platform {

struct ZipPick {
  std::string name;            // the entry's file name, in whatever folder of the archive it lies
  std::filesystem::path dest;  // where its bytes go; an existing file is replaced
  std::uint64_t max_bytes = UINT64_MAX;  // an entry that unpacks to more is refused
};

// Why an entry of size bytes is not unpacked to pick's destination, if it is not: larger than the
// pick allows, or larger than the free space where it would go.
inline std::optional<std::string> entry_refused(const ZipPick& pick, std::uint64_t size) {
  constexpr std::uint64_t mib = 1024 * 1024;
  if (size > pick.max_bytes)
    return "The archive's " + pick.name + " unpacks to more than " +
           std::to_string(pick.max_bytes / mib) +
           " MiB, more than any release of it should; it was not unpacked.";
  std::error_code ec;
  const auto space = std::filesystem::space(pick.dest.parent_path(), ec);
  if (!ec && space.available < size)
    return "There is not enough free space to unpack " + pick.name + " (" +
           std::to_string((size + mib - 1) / mib) + " MiB needed, " +
           std::to_string(space.available / mib) + " MiB free).";
  return std::nullopt;
}

// Writes every picked entry to its destination. Fails, with a sentence naming what is missing or
// damaged, when an entry is not in the archive, the archive is damaged, an entry is refused
// (entry_refused, by the size it declares and by what it unpacks to), or a destination cannot be
// written; a destination already written is then removed again.
std::expected<void, std::string> extract_from_zip(const std::filesystem::path& zip,
                                                  std::span<const ZipPick> picks);

}  // namespace tolvane::platform
