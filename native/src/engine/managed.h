#pragma once
// The managed engine folder's files: the manifest of what was installed from where, the
// temporary files an install leaves when it is stopped, and putting a new engine file in place.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/json.h"

namespace tolvane::engine {

// engines.json: per engine {"version", "asset", "sha256"}. A missing or unreadable manifest reads
// as an empty object: it only says what the files are, it never holds anything else.
Json read_manifest(const std::filesystem::path& folder);
// Writes the whole manifest under a temporary name, then renames it over the old one, so that a
// reader never sees half of it.
std::expected<void, std::string> write_manifest(const std::filesystem::path& folder,
                                                const Json& manifest);

// The temporary name a download of asset is written to, inside the folder.
std::filesystem::path download_name(const std::filesystem::path& folder, const std::string& asset);
// The temporary name a file taken out of an archive is written to before it is put in place.
std::filesystem::path unpacked_name(const std::filesystem::path& folder, const std::string& file);

// Removes what an earlier install left: unfinished downloads, unplaced files and engines moved
// aside. Files still in use (a moved-aside engine that still runs on Windows) stay for next time.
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

// Whether files can be created in folder (tried, not guessed from permissions).
bool folder_is_writable(const std::filesystem::path& folder);

}  // namespace tolvane::engine
