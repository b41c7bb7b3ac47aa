#pragma once
// What the page last told the host of its look: the theme the user chose (none when the page
// follows the system) and the page's language. Kept beside the list of downloads, so that the
// next start paints the window and the web view in that theme before the page has run. The page's
// own preference stays the truth; this copy is only for the first frame.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/json.h"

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

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  PageLook look_;
};

// The file beside the list of downloads, when there is a data folder.
std::optional<std::filesystem::path> page_look_file();

}  // namespace tolvane::app
