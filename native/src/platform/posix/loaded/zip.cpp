// Taking files out of a zip archive with libarchive.
#include "platform/zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <vector>

namespace tolvane::platform {

namespace {

namespace fs = std::filesystem;

// The text belongs to the archive handle, so it is copied out while the handle is still open.
std::string archive_problem(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// Cuts after the last slash of either kind: "tools/bin\ffmpeg" gives "ffmpeg", and a name without
// one comes back whole.
std::string_view last_component(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Copies the current entry's bytes into dest.
std::expected<void, std::string> write_entry(archive* a, archive_entry* entry, const ZipPick& pick,
                                             const fs::path& zip) {
  // A declared size over the limit is refused before the destination is opened. The size may be
  // missing or untrue, so the loop below checks each block as well.
  if (archive_entry_size_is_set(entry))
    if (auto refused = entry_refused(pick, static_cast<std::uint64_t>(archive_entry_size(entry))))
      return std::unexpected(*refused);
  std::ofstream out(pick.dest, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("Could not write " + pick.dest.string() + ".");
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK)
      return std::unexpected("The archive " + zip.filename().string() + " is damaged (" +
                             pick.name + "): " + archive_problem(a) + ".");
    // Whatever the entry declared, nothing past the limit is written.
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
    // With max_bytes 100, a block of 64 bytes at offset 64 ends at 128 and is checked here before
    // it is written; one ending exactly at 100 passes.
    if (offset < 0 || end > pick.max_bytes)
      if (auto refused = entry_refused(pick, end)) return std::unexpected(*refused);
    // Sparse entries come with offsets; a zip's never skip, but follow them all the same.
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
    if (!out) return std::unexpected("Could not write " + pick.dest.string() + ".");
  }
  // Closing flushes what the stream still buffers, so a full disk may show only now.
  out.close();
  if (!out) return std::unexpected("Could not write " + pick.dest.string() + ".");
  return {};
}

}  // namespace

// All or nothing: when any step fails, the files already taken out are removed again. Picks match
// on the last part of an entry's name, whatever folder it sits in.
std::expected<void, std::string> extract_from_zip(const fs::path& zip,
                                                  std::span<const ZipPick> picks) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                archive_read_free);
  if (!reader) return std::unexpected(std::string("Could not open the archive reader."));
  archive* a = reader.get();
  // The central directory is the archive's own word on what it holds: read through it.
  archive_read_support_format_zip_seekable(a);

  // Runs parallel to picks: done[i] belongs to picks[i].
  std::vector<bool> done(picks.size(), false);
  std::vector<fs::path> written;
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    // The error code keeps remove from throwing, so the caller gets the first failure's reason
    // even if a file cannot be removed or was never created.
    std::error_code ec;
    for (const auto& path : written) fs::remove(path, ec);
    return std::unexpected(std::move(why));
  };

  if (archive_read_open_filename(a, zip.c_str(), 64 * 1024) != ARCHIVE_OK)
    return fail("The archive " + zip.filename().string() +
                " could not be read: " + archive_problem(a) + ".");
  archive_entry* entry = nullptr;
  // Reads on to the end even once every pick is done, so damage further along still fails the
  // whole call.
  while (true) {
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    // After a warning the entry is still usable; anything worse ends the extraction.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return fail("The archive " + zip.filename().string() + " is damaged: " + archive_problem(a) +
                  ".");
    // Folders and symbolic links are passed over, so only a regular file can satisfy a pick.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* path = archive_entry_pathname(entry);
    if (!path) continue;
    const std::string_view name = last_component(path);
    for (std::size_t i = 0; i < picks.size(); ++i) {
      // The first entry of a matching name wins; later ones find the pick done and are skipped.
      if (done[i] || picks[i].name != name) continue;
      // Noted before writing, so that fail also removes a half-written file.
      written.push_back(picks[i].dest);
      if (auto ok = write_entry(a, entry, picks[i], zip); !ok) return fail(ok.error());
      done[i] = true;
      // An entry's data can be read only once, so one entry serves one pick.
      break;
    }
  }
  for (std::size_t i = 0; i < picks.size(); ++i)
    if (!done[i])
      return fail("The archive " + zip.filename().string() + " does not hold " + picks[i].name +
                  ".");
  return {};
}

}  // namespace tolvane::platform
