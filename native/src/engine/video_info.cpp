#include "engine/video_info.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace tolvane::engine {

namespace {

using Document = nlohmann::json;

const Document* member(const Document& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_or(const Document& object, const char* key, std::string fallback) {
  const Document* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

// A JSON integer that fits in a signed 64-bit integer (the reader keeps non-negative ones
// unsigned).
std::optional<std::int64_t> integer(const Document& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return std::nullopt;
}

std::string reader_message(const Document::exception& e) {
  // "[json.exception.parse_error.101] parse error at line 1, column 1: ..." without the tag.
  std::string_view what = e.what();
  if (what.starts_with('[')) {
    const std::size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace

std::expected<Json, std::string> video_info_from_document(std::string_view document) {
  Document doc;
  try {
    doc = Document::parse(document.begin(), document.end());
  } catch (const Document::exception& e) {
    return std::unexpected(reader_message(e));
  }

  std::string uploader;
  if (const Document* v = member(doc, "uploader"); v && v->is_string()) {
    uploader = v->get<std::string>();
  } else {
    uploader = text_or(doc, "channel", "");
  }
  double duration = 0.0;
  if (const Document* v = member(doc, "duration"); v && v->is_number()) duration = v->get<double>();

  std::vector<std::int64_t> heights;
  if (const Document* formats = member(doc, "formats"); formats && formats->is_array()) {
    for (const auto& format : *formats) {
      const Document* vcodec = member(format, "vcodec");
      if (!vcodec || !vcodec->is_string() || vcodec->get_ref<const std::string&>() == "none")
        continue;
      const Document* height = member(format, "height");
      if (!height) continue;
      if (auto h = integer(*height)) heights.push_back(*h);
    }
  }
  std::sort(heights.begin(), heights.end(), std::greater<>());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());

  Json info = Json::object();
  info["title"] = text_or(doc, "title", "(제목 없음)");
  info["id"] = text_or(doc, "id", "");
  info["uploader"] = std::move(uploader);
  info["duration"] = duration;
  info["thumbnail"] = text_or(doc, "thumbnail", "");
  info["webpage_url"] = text_or(doc, "webpage_url", "");
  info["extractor"] = text_or(doc, "extractor_key", "");
  info["heights"] = std::move(heights);
  return info;
}

}  // namespace tolvane::engine
