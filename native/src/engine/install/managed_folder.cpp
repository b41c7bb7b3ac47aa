/*
 * Changes the managed folder through temporary names and renames, so that an interrupted install
 * leaves files that can be recognised and dealt with later. create_temporary makes dot-names,
 * aside_name makes .old names, and is_leftover and moved_aside_from must go on matching both
 * patterns, since remove_leftovers relies on them. New engine files arrive through
 * replace_engine_files, which undoes its renames when one of them fails. The manifest is read and
 * written separately from these moves.
 */
#include "engine/install/managed_folder.h"

#include <algorithm>
#include <fstream>
#include <random>

#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace tolvane::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* manifest_file = "engines.json";
// A manifest names a handful of engines: a few kilobytes.
constexpr std::size_t max_manifest_bytes = 16u << 20;

std::string utf8(const fs::path& path) { return platform::path_to_utf8(path); }

// Matches the names create_temporary and aside_name produce; a suffix changed there must be
// changed here too, or the files stay in the folder for good.
bool is_leftover(const std::string& name) {
  if (name.starts_with('.') &&
      (name.ends_with(".download") || name.ends_with(".new") || name.ends_with(".json.tmp")))
    return true;
  // replace_file's temporary name for the manifest.
  if (name.starts_with(std::string(manifest_file) + ".tmp-")) return true;
  if (name.ends_with(".old")) return true;
  // After ".old-" there must be at least one character and nothing but digits: "deno.old-12" is a
  // leftover, "deno.old-" and "deno.old-1a" are not.
  const std::size_t at = name.rfind(".old-");
  return at != std::string::npos && at + 5 < name.size() &&
         name.find_first_not_of("0123456789", at + 5) == std::string::npos;
}

// The engine file a moved-aside file (NAME.old, NAME.old-N) was, when it is one.
std::optional<fs::path> moved_aside_from(const fs::path& path) {
  const std::string name = utf8(path.filename());
  // The last ".old" is the one that aside_name added, so "ffmpeg.exe.old-2" gives back
  // "ffmpeg.exe". Names beginning with a dot are temporaries and have no engine to go back to.
  std::size_t at = name.rfind(".old");
  if (at == std::string::npos || at == 0 || name.starts_with('.')) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(at + 4);
  if (!rest.empty() && !rest.starts_with('-')) return std::nullopt;
  return path.parent_path() / platform::path_from_utf8(name.substr(0, at));
}

// A free name to move to aside to: NAME.old, or NAME.old-N while older ones cannot be removed.
fs::path aside_name(const fs::path& to) {
  std::error_code ec;
  fs::path aside = to;
  aside += ".old";
  // Removal is tried first and its error ignored; the exists test in the loop then shows whether
  // the name came free. The names tried run from NAME.old through NAME.old-1 to NAME.old-99.
  fs::remove(aside, ec);
  for (int n = 1; fs::exists(aside, ec) && n < 100; ++n) {
    aside = to;
    aside += ".old-" + std::to_string(n);
    fs::remove(aside, ec);
  }
  return aside;
}

}  // namespace

Json read_manifest(const fs::path& folder) {
  auto text = platform::read_file(folder / manifest_file, max_manifest_bytes);
  // Text that does not parse, or whose top level is not an object, also gives an empty object, so
  // callers can look up engines by key without testing the kind first.
  if (!text) return Json::object();
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

std::expected<void, std::string> write_manifest(const fs::path& folder, const Json& manifest) {
  std::string text;
  // The replace handler keeps invalid UTF-8 from throwing; anything else dump throws, such as
  // running out of memory, becomes an error text here.
  try {
    text = manifest.dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
  } catch (const std::exception& e) {
    return std::unexpected("Could not write " + utf8(folder / manifest_file) + ": " + e.what() +
                           ".");
  }
  if (auto written = platform::replace_file(folder / manifest_file, text); !written)
    return std::unexpected(written.error() + ".");
  return {};
}

std::expected<fs::path, std::string> create_temporary(const fs::path& folder,
                                                      const std::string& name, Temporary kind) {
  // The generator is not safe to share between threads, so each thread has its own, seeded once.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const char* suffix = kind == Temporary::download ? ".download" : ".new";
  for (int attempt = 0; attempt < 100; ++attempt) {
    char token[17];
    std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(random()));
    const fs::path path = folder / platform::path_from_utf8("." + name + "." + token + suffix);
    // Creating the file is what claims the name: testing for it first would leave a gap in which
    // another process could take it. A name that is taken leads to a new random token.
    if (platform::create_new_file(path)) return path;
    std::error_code ec;
    if (!fs::exists(path, ec)) break;  // not taken, so not creatable: the folder refuses
  }
  return std::unexpected("Could not create a temporary file in " + utf8(folder) + ".");
}

void remove_leftovers(const fs::path& folder) {
  // Names are collected before anything is renamed or removed, because changing a folder while
  // iterating over it may or may not show in the iteration.
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && is_leftover(utf8(it->path().filename())))
      found.push_back(it->path());
  }
  std::ranges::sort(found);  // NAME.old before NAME.old-1
  for (const auto& path : found) {
    std::error_code ignored;
    // Looked up afresh for each file: once NAME.old has been renamed back to NAME, NAME.old-1
    // finds NAME in place and is removed.
    if (const auto engine = moved_aside_from(path); engine && !fs::exists(*engine, ignored)) {
      fs::rename(path, *engine, ignored);
      if (!ignored) continue;
    }
    fs::remove(path, ignored);
  }
}

std::expected<void, std::string> make_executable(const fs::path& file) {
  using p = fs::perms;
  std::error_code ec;
  // Sets the mode to exactly rwxr-xr-x instead of adding to whatever the temporary file was
  // created with.
  fs::permissions(file,
                  p::owner_all | p::group_read | p::group_exec | p::others_read | p::others_exec,
                  fs::perm_options::replace, ec);
  if (ec)
    return std::unexpected("Could not make " + utf8(file) + " executable: " + ec.message() + ".");
  return {};
}

std::expected<void, std::string> replace_engine_file(const fs::path& from, const fs::path& to,
                                                     bool move_aside) {
  return replace_engine_files({{from, to}}, move_aside);
}

std::expected<void, std::string> replace_engine_files(
    const std::vector<std::pair<fs::path, fs::path>>& moves, bool move_aside) {
  std::error_code ec;
  // A single rename either happens or does not, so this case needs no undo list. It also serves
  // move_aside when there is no old file to move.
  if (moves.size() == 1 && (!move_aside || !fs::exists(moves.front().second, ec))) {
    const auto& [from, to] = moves.front();
    fs::rename(from, to, ec);
    if (ec)
      return std::unexpected("Could not put " + utf8(to) + " in place: " + ec.message() + ".");
    return {};
  }
  // Every step is undone, in reverse, when a later one fails.
  std::vector<std::pair<fs::path, fs::path>> done;  // renamed from, to
  // Reverse order matters because both renames of a file use the name to: the new file must leave
  // it before the old one can return. If placing ffprobe fails, ffmpeg's new file goes back first,
  // then ffprobe.old and ffmpeg.old return.
  const auto undo = [&](std::string error) -> std::expected<void, std::string> {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      std::error_code ignored;
      fs::rename(it->second, it->first, ignored);
    }
    return std::unexpected(std::move(error));
  };
  std::vector<fs::path> asides;
  // All old files step aside before any new one is placed. A target that does not exist adds no
  // step, so an undo leaves it absent again.
  for (const auto& [from, to] : moves) {
    if (!fs::exists(to, ec)) continue;
    const fs::path aside = aside_name(to);
    fs::rename(to, aside, ec);
    if (ec)
      return undo("Could not move " + utf8(to) + " aside to replace it: " + ec.message() + ".");
    // Recorded only after the rename succeeded, so undo never reverses a step that did not happen.
    done.emplace_back(to, aside);
    asides.push_back(aside);
  }
  for (const auto& [from, to] : moves) {
    fs::rename(from, to, ec);
    if (ec) return undo("Could not put " + utf8(to) + " in place: " + ec.message() + ".");
    done.emplace_back(from, to);
  }
  // A running engine keeps its file: it goes with the next install's leftovers instead.
  for (const auto& aside : asides) fs::remove(aside, ec);
  return {};
}

bool folder_is_writable(const fs::path& folder) {
  for (int n = 0; n < 10; ++n) {
    const fs::path probe =
        folder / platform::path_from_utf8(".tolvane-write-test-" + std::to_string(n));
    std::error_code ec;
    // An existing file is passed over, as opening it for writing would empty it. If all ten names
    // are taken the answer is false.
    if (fs::exists(probe, ec)) continue;
    std::ofstream out(probe, std::ios::binary);
    if (!out) return false;
    // Closed before removal, since Windows does not normally delete a file that is still open.
    out.close();
    fs::remove(probe, ec);
    return true;
  }
  return false;
}

}  // namespace tolvane::engine
