// What the application's own files need from any system: a bounded read, and the clean-up of
// writes a killed run left unfinished.
#include <chrono>
#include <fstream>

#include "platform/folders.h"
#include "platform/process.h"

namespace tolvane::platform {

namespace fs = std::filesystem;

namespace {

// When this process began (near enough: before main), less the coarseness of file times: a
// temporary file older than that was left by a write that never finished.
const fs::file_time_type process_start = fs::file_time_type::clock::now() - std::chrono::seconds(2);

}  // namespace

void remove_stale_temporaries(const fs::path& path) {
  const std::string prefix = path_to_utf8(path.filename()) + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (!path_to_utf8(it->path().filename()).starts_with(prefix)) continue;
    if (!it->is_regular_file(ignored)) continue;
    const auto written = it->last_write_time(ignored);
    if (!ignored && written < process_start) fs::remove(it->path(), ignored);
  }
}

std::expected<std::string, ReadFailure> read_file(const fs::path& path, std::size_t max_bytes) {
  const std::string name = path_to_utf8(path);
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec)
    return std::unexpected(ReadFailure{ReadFailure::missing, name + " does not exist."});
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::unexpected(ReadFailure{ReadFailure::unreadable, name + " could not be read."});
  std::string text;
  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > max_bytes)
      return std::unexpected(
          ReadFailure{ReadFailure::too_large,
                      name + " is larger than " + std::to_string(max_bytes) + " bytes."});
  }
  if (in.bad())
    return std::unexpected(ReadFailure{ReadFailure::unreadable, name + " could not be read."});
  return text;
}

}  // namespace tolvane::platform
