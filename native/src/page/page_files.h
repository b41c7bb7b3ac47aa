#pragma once
// The page's files as compiled into the executable.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::page {

struct PageFile {
  std::string_view name;  // "index.html", "main.js", ...
  std::string_view mime;  // with the JavaScript type for modules, or they silently do not run
  const unsigned char* brotli;
  std::size_t brotli_size;
  std::size_t size;
};

std::span<const PageFile> page_files();

// The file at a page path such as "/" or "/main.js" (query and fragment ignored).
const PageFile* find_page_file(std::string_view path);

// The file's bytes, decompressed; nothing if the compressed copy is damaged.
std::optional<std::string> decompress(const PageFile& file);

}  // namespace tolvane::page
