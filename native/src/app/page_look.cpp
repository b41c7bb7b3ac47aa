/*
 * Keeps the page's theme and language and the window's zoom in memory, backed by one small JSON
 * file. The constructor loads theme and language through page_look_from, the same check a call's
 * arguments get, so both sources accept the same values. Later changes are compared with what is
 * held, and only a difference rewrites the whole document. One mutex guards look and zoom, and
 * write() counts on its caller holding it.
 */
#include "app/page_look.h"

#include <iterator>

#include "app/commands.h"
#include "app/zoom.h"
#include "platform/folders.h"

namespace tolvane::app {

namespace fs = std::filesystem;

namespace {

// Larger than any look this program writes; a bigger file is not ours and is not read.
constexpr std::size_t max_file_bytes = 4096;

// Checks the form only, not whether the language exists: ASCII letters and digits in parts joined
// by single dashes. after_dash starts true and must end false, so "zh-Hant" passes while "-en",
// "en-" and "en--US" fail.
bool language_tag(const std::string& text) {
  if (text.empty() || text.size() > 35) return false;
  bool after_dash = true;
  for (char c : text) {
    if (c == '-') {
      if (after_dash) return false;
      after_dash = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      after_dash = false;
    } else {
      return false;
    }
  }
  return !after_dash;
}

// One key of a page_look call: absent keeps `field`, null clears it, an allowed text sets it.
template <class Allowed>
std::expected<void, std::string> take(const Json& args, const char* key, std::string& field,
                                      Allowed allowed, const char* what) {
  auto it = args.find(key);
  if (it == args.end()) return {};
  if (it->is_null()) {
    field.clear();
  } else if (it->is_string() && allowed(it->get<std::string>())) {
    field = it->get<std::string>();
  } else {
    return std::unexpected(argument_error(
        "page_look", "the key '" + std::string(key) + "' must be " + what + " or null"));
  }
  return {};
}

bool theme_name(const std::string& t) { return t == "dark" || t == "light"; }

}  // namespace

std::expected<PageLook, std::string> page_look_from(const Json& args, const PageLook& now) {
  if (!args.is_object())
    return std::unexpected(argument_error("page_look", "the arguments must be a JSON object"));
  // Changes go into a copy, so a bad second key leaves no half-changed look behind.
  PageLook look = now;
  if (auto r = take(args, "theme", look.theme, theme_name, "\"dark\" or \"light\""); !r)
    return std::unexpected(r.error());
  if (auto r = take(args, "language", look.language, language_tag, "a language tag"); !r)
    return std::unexpected(r.error());
  return look;
}

PageLookStore::PageLookStore(fs::path file) : file_(std::move(file)), zoom_(zoom_normal) {
  if (file_.empty()) return;
  platform::remove_stale_temporaries(file_);
  auto text = platform::read_file(file_, max_file_bytes);
  if (!text) return;
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return;
  // One bad key refuses theme and language together; the zoom is read apart from them and survives
  // that.
  if (auto look = page_look_from(*parsed, {})) look_ = *look;
  if (auto it = parsed->find("zoom"); it != parsed->end()) zoom_ = zoom_from(*it);
}

PageLook PageLookStore::look() const {
  std::lock_guard lock(mutex_);
  return look_;
}

std::expected<void, std::string> PageLookStore::tell(const PageLook& look) {
  std::lock_guard lock(mutex_);
  if (look == look_) return {};
  look_ = look;
  return write();
}

double PageLookStore::zoom() const {
  std::lock_guard lock(mutex_);
  return zoom_;
}

std::expected<void, std::string> PageLookStore::set_zoom(double factor) {
  // Brought into range before the comparison: with 3.0 held, a call with 9.0 writes nothing.
  factor = zoom_from(Json(factor));
  std::lock_guard lock(mutex_);
  if (factor == zoom_) return {};
  zoom_ = factor;
  return write();
}

std::expected<void, std::string> PageLookStore::write() const {
  if (file_.empty()) return {};
  std::error_code ec;
  // Passing ec keeps a filesystem error from throwing; the result comes from replace_file alone.
  fs::create_directories(file_.parent_path(), ec);
  Json doc = Json::object();
  // Null stands for an empty text, because take() reads null as cleared but refuses "" for both
  // keys.
  doc["theme"] = look_.theme.empty() ? Json(nullptr) : Json(look_.theme);
  doc["language"] = look_.language.empty() ? Json(nullptr) : Json(look_.language);
  doc["zoom"] = zoom_;
  return platform::replace_file(file_, dump_json(doc) + "\n");
}

std::optional<fs::path> page_look_file() {
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "window.json";
}

}  // namespace tolvane::app
