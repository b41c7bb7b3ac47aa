#pragma once
// What the page last told the host of its look: the theme the user chose (none when the page
// follows the system) and the page's language; and the window's zoom. Kept beside the list of
// downloads, so that the next start paints the window and the web view in that theme and at that
// zoom before the page has run. The page's own preference stays the truth of the theme and the
// language; this copy is only for the first frame. The zoom is the host's own.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"

namespace tolvane::app {

struct PageLook {
  std::string theme;     // "dark", "light", or empty: the system's
  std::string language;  // a language tag such as "pt" or "zh-Hant", or empty: not yet told
  bool operator==(const PageLook&) const = default;
};

// The look given with a page_look call: "theme" ("dark", "light" or null) and "language" (a
// language tag or null); a key left out keeps what `now` holds.
std::expected<PageLook, std::string> page_look_from(const Json& args, const PageLook& now);

class PageLookStore {
 public:
  // An empty path keeps the look in memory only. A missing, damaged or foreign file reads as
  // nothing told.
  explicit PageLookStore(std::filesystem::path file);

  [[nodiscard]] PageLook look() const;
  // Keeps the new look and writes it when it changed; the error says why it could not be written.
  std::expected<void, std::string> tell(const PageLook& look);

  // The window's zoom factor: the normal size until one is kept; a kept factor out of range is
  // read as the nearer end.
  [[nodiscard]] double zoom() const;
  // Keeps the factor (brought into range) and writes it when it changed.
  std::expected<void, std::string> set_zoom(double factor);

 private:
  std::expected<void, std::string> write() const;  // with mutex_ held

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  PageLook look_;
  double zoom_;
};

// The file beside the list of downloads, when there is a data folder.
std::optional<std::filesystem::path> page_look_file();

}  // namespace tolvane::app
