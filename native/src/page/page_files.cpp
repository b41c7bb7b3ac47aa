/*
 * Matches a requested path against the compiled-in files by exact name, then unpacks the chosen
 * entry into a string of its recorded size.
 */
#include "page/page_files.h"

#ifdef _WIN32
#include "page/brotli_decode.h"
#else
#include <brotli/decode.h>
#endif

namespace tolvane::page {

const PageFile* find_page_file(std::string_view path) {
  // Cutting first lets "/?v=1" become "/" and so reach index.html; with neither mark, npos keeps
  // the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() == '/') path.remove_prefix(1);
  for (const PageFile& file : page_files())
    if (file.name == path) return &file;
  return nullptr;
}

std::optional<std::string> decompress(const PageFile& file) {
#ifdef _WIN32
  // Windows has no Brotli library of its own: the built-in decoder.
  return brotli_decode({file.brotli, file.brotli_size}, file.size);
#else
  std::string out(file.size, '\0');
  // Capacity going in, bytes written coming out, so a stream that decodes short is refused below.
  std::size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(file.brotli_size, file.brotli, &out_size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size) return std::nullopt;
  return out;
#endif
}

}  // namespace tolvane::page
