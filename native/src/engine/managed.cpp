/*
 * Looks after the files of an engine folder while they are written, swapped and cleaned up. The
 * manifest is written under a temporary name in the same folder and then renamed, and
 * download_name and unpacked_name give installs names of the same kind. is_leftover recognises the
 * names these functions and replace_engine_file produce, so a change to a name must be made there
 * too. remove_leftovers must not run during an install, because it would delete that install's
 * temporary files as well.
 */
#include "engine/managed.h"

#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace tolvane::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* manifest_file = "engines.json";

std::string utf8(const fs::path& path) { return platform::path_to_utf8(path); }

bool is_leftover(const std::string& name) {
  if (name.starts_with('.') &&
      (name.ends_with(".download") || name.ends_with(".new") || name.ends_with(".json.tmp")))
    return true;
  if (name.ends_with(".old")) return true;
  const std::size_t at = name.rfind(".old-");
  // Five is the length of ".old-", and at least one digit must follow: "tool.old-12" matches,
  // "tool.old-" and "tool.old-beta" do not.
  return at != std::string::npos && at + 5 < name.size() &&
         name.find_first_not_of("0123456789", at + 5) == std::string::npos;
}

}  // namespace

Json read_manifest(const fs::path& folder) {
  std::ifstream in(folder / manifest_file, std::ios::binary);
  if (!in) return Json::object();
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json_strict(text.str());
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

std::expected<void, std::string> write_manifest(const fs::path& folder, const Json& manifest) {
  const fs::path temporary = folder / ".engines.json.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << manifest.dump(2) << '\n';
    // Closing flushes the buffer, so a full disk shows up in the test below, and the file is no
    // longer open when it is renamed.
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temporary, ec);
      return std::unexpected("Could not write " + utf8(folder / manifest_file) + ".");
    }
  }
  std::error_code ec;
  fs::rename(temporary, folder / manifest_file, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return std::unexpected("Could not write " + utf8(folder / manifest_file) + ": " + ec.message() +
                           ".");
  }
  return {};
}

fs::path download_name(const fs::path& folder, const std::string& asset) {
  return folder / platform::path_from_utf8("." + asset + ".download");
}

fs::path unpacked_name(const fs::path& folder, const std::string& file) {
  return folder / platform::path_from_utf8("." + file + ".new");
}

void remove_leftovers(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, which ends the loop: one file that cannot be removed must not stop the
    // rest.
    std::error_code ignored;
    if (it->is_regular_file(ignored) && is_leftover(utf8(it->path().filename())))
      fs::remove(it->path(), ignored);
  }
}

std::expected<void, std::string> make_executable(const fs::path& file) {
  using p = fs::perms;
  std::error_code ec;
  // This is mode 755, and replace means that earlier permission bits do not survive.
  fs::permissions(file,
                  p::owner_all | p::group_read | p::group_exec | p::others_read | p::others_exec,
                  fs::perm_options::replace, ec);
  if (ec)
    return std::unexpected("Could not make " + utf8(file) + " executable: " + ec.message() + ".");
  return {};
}

std::expected<void, std::string> replace_engine_file(const fs::path& from, const fs::path& to,
                                                     bool move_aside) {
  std::error_code ec;
  if (!move_aside || !fs::exists(to, ec)) {
    fs::rename(from, to, ec);
    if (ec)
      return std::unexpected("Could not put " + utf8(to) + " in place: " + ec.message() + ".");
    return {};
  }
  fs::path aside = to;
  aside += ".old";
  fs::remove(aside, ec);
  // A name that still exists after the attempt to remove it is taken, so the next is tried: .old,
  // .old-1, and so on up to .old-99.
  for (int n = 1; fs::exists(aside, ec) && n < 100; ++n) {
    aside = to;
    aside += ".old-" + std::to_string(n);
    fs::remove(aside, ec);
  }
  fs::rename(to, aside, ec);
  if (ec)
    return std::unexpected("Could not move " + utf8(to) + " aside to replace it: " + ec.message() +
                           ".");
  fs::rename(from, to, ec);
  if (ec) {
    // Saved first, because the rename that puts the old file back overwrites ec.
    const std::string why = ec.message();
    fs::rename(aside, to, ec);
    return std::unexpected("Could not put " + utf8(to) + " in place: " + why + ".");
  }
  // A running engine keeps its file: it goes with the next install's leftovers instead.
  fs::remove(aside, ec);
  return {};
}

bool folder_is_writable(const fs::path& folder) {
  for (int n = 0; n < 10; ++n) {
    const fs::path probe =
        folder / platform::path_from_utf8(".tolvane-write-test-" + std::to_string(n));
    std::error_code ec;
    // Opening an existing file for writing would empty it, so a taken name is skipped; when all
    // ten are taken the answer is false.
    if (fs::exists(probe, ec)) continue;
    std::ofstream out(probe, std::ios::binary);
    if (!out) return false;
    out.close();
    fs::remove(probe, ec);
    return true;
  }
  return false;
}

}  // namespace tolvane::engine
