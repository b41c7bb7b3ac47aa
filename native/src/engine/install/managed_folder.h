#pragma once
// The managed engine folder's files: the manifest of what was installed from where, the
// temporary files an install leaves when it is stopped, and putting a new engine file in place.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tolvane::engine {

// engines.json: per engine {"version", "asset", "sha256"}. A missing or unreadable manifest reads
// as an empty object: it only says what the files are, it never holds anything else.
Json read_manifest(const std::filesystem::path& folder);
// Writes the whole manifest under a temporary name, flushed to the disk, then renames it over the
// old one, so that a reader (or a crash) never sees half of it. Text that is not valid UTF-8 is
// written with the replacement character in its place.
std::expected<void, std::string> write_manifest(const std::filesystem::path& folder,
                                                const Json& manifest);

// What a temporary file holds: a download (".NAME.RANDOM.download") or a file taken out of an
// archive before it is put in place (".NAME.RANDOM.new").
enum class Temporary { download, unpacked };

// Creates, exclusively, a new empty temporary file for name in folder, of a name no other file
// has, so that no other install (or anything else) can be writing it.
std::expected<std::filesystem::path, std::string> create_temporary(
    const std::filesystem::path& folder, const std::string& name, Temporary kind);

// Removes what an earlier install left: unfinished downloads, unplaced files, unfinished manifests
// and engines moved aside. A moved-aside engine whose own name is empty (an install stopped
// between moving it aside and putting the new one in) is put back rather than removed: an .old
// goes only while a working engine is in place. Only ever called while the install lock is held:
// another process's install in progress owns such files too. Files still in use (a moved-aside
// engine that still runs on Windows) stay for next time.
void remove_leftovers(const std::filesystem::path& folder);

// Makes the file executable where the system has such a mark.
std::expected<void, std::string> make_executable(const std::filesystem::path& file);

// Puts from in place of to. With move_aside (Windows, where a running executable cannot be
// replaced but can be renamed), an existing to is first renamed to NAME.old (or NAME.old-N when an
// older .old cannot be removed), the new file renamed in, and the old one removed when it can be.
// On failure to stays as it was.
std::expected<void, std::string> replace_engine_file(const std::filesystem::path& from,
                                                     const std::filesystem::path& to,
                                                     bool move_aside);

// Puts several files in place together (ffmpeg and ffprobe): all are new afterwards, or, on any
// failure, all are as they were. Files that are replaced are moved aside first (as above) when
// move_aside is asked or when there is more than one, so that each can be put back.
std::expected<void, std::string> replace_engine_files(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& moves,
    bool move_aside);

// Whether files can be created in folder (tried, not guessed from permissions).
bool folder_is_writable(const std::filesystem::path& folder);

}  // namespace tolvane::engine
