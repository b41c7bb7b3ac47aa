#pragma once
// Taking files out of a zip archive (libarchive on Linux; a small reader over zlib on Windows).
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tolvane::platform {

struct ZipPick {
  std::string name;            // the entry's file name, in whatever folder of the archive it lies
  std::filesystem::path dest;  // where its bytes go; an existing file is replaced
};

// Writes every picked entry to its destination. Fails, with a sentence naming what is missing or
// damaged, when an entry is not in the archive, the archive is damaged, or a destination cannot be
// written; a destination already written is then removed again.
std::expected<void, std::string> extract_from_zip(const std::filesystem::path& zip,
                                                  std::span<const ZipPick> picks);

}  // namespace tolvane::platform
