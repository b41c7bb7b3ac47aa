#include "engine/video_info.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "text/json_escapes.h"
#include "text/utf8.h"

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
      v.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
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

// A single pass over the engine's document that checks it is one well-formed JSON value and keeps
// only the fields of VideoInfo. Documents run to tens of megabytes (every format with its
// fragments); building them as a tree costs far more than reading them. Anything this scanner
// does not take is handed to the full reader, which then decides (and names the error).
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  struct Fields {
    std::optional<std::string> title, id, uploader, channel, thumbnail, webpage_url, extractor,
        type;
    std::optional<double> duration;
    bool uploader_is_text = false;
    std::vector<std::int64_t> heights;
  };

  bool run(Fields& f) {
    skip_space();
    if (p_ < end_ && *p_ == '{') {
      if (!top_object(f)) return false;
    } else if (!value(0)) {
      return false;
    }
    skip_space();
    return p_ == end_;
  }

 private:
  static constexpr int max_depth = 512;

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool eat(char c) {
    skip_space();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool hex4(unsigned& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = text::hex_digit(p_[i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return true;
  }
  // A string at p_ (the opening quote); its text goes to out when out is given.
  bool string(std::string* out) {
    if (p_ >= end_ || *p_ != '"') return false;
    ++p_;
    while (true) {
      const char* run = p_;
      // Plain printable ASCII, eight bytes at a time.
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        const std::uint64_t quote = (w ^ 0x2222222222222222ULL);
        const std::uint64_t slash = (w ^ 0x5C5C5C5C5C5C5C5CULL);
        auto has_zero = [](std::uint64_t x) {
          return (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
        };
        const std::uint64_t low = (w - 0x2020202020202020ULL) & ~w & 0x8080808080808080ULL;
        if (has_zero(quote) | has_zero(slash) | low | (w & 0x8080808080808080ULL)) break;
        p_ += 8;
      }
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (out) out->append(run, p_);
      if (p_ >= end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const text::Decoded d =
            text::decode_one(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (!d.valid) return false;
        if (out) out->append(p_, d.length);
        p_ += d.length;
        continue;
      }
      // An escape.
      ++p_;
      if (p_ >= end_) return false;
      const char e = *p_++;
      char plain = 0;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A pair makes one character; a half without its other half (the engine cuts
            // emoji in two) reads as U+FFFD, as in the full reader.
            const unsigned low = cp <= 0xDBFF ? text::low_surrogate_escape(std::string_view(
                                                    p_, static_cast<std::size_t>(end_ - p_)))
                                              : 0;
            if (low) {
              p_ += 6;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              cp = 0xFFFD;
            }
          }
          if (out) text::append_utf8(*out, cp);
          continue;
        }
        default:
          return false;
      }
      if (out) *out += plain;
    }
  }

  // A number by the JSON grammar; its text in token.
  bool number(std::string_view& token) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    token = std::string_view(start, static_cast<std::size_t>(p_ - start));
    // A number too large for a double (1e400) is refused by the full reader: leave it to it. Only
    // an exponent or a very long number can be that large, so the common case costs nothing.
    if (token.size() > 300 || token.find_first_of("eE") != std::string_view::npos) {
      const std::string copy(token);
      if (std::isinf(std::strtod(copy.c_str(), nullptr))) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // Any value, checked and skipped.
  bool value(int depth) {
    skip_space();
    if (p_ >= end_ || depth > max_depth) return false;
    switch (*p_) {
      case '"':
        return string(nullptr);
      case '{': {
        ++p_;
        if (eat('}')) return true;
        do {
          skip_space();
          if (!string(nullptr) || !eat(':') || !value(depth + 1)) return false;
        } while (eat(','));
        return eat('}');
      }
      case '[': {
        ++p_;
        if (eat(']')) return true;
        do {
          if (!value(depth + 1)) return false;
        } while (eat(','));
        return eat(']');
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        std::string_view token;
        return number(token);
      }
    }
  }

  // A value that is kept when it is a text; other values are checked and skipped.
  bool text_value(std::optional<std::string>& into, bool* was_text = nullptr) {
    skip_space();
    if (p_ < end_ && *p_ == '"') {
      std::string text;
      if (!string(&text)) return false;
      into = std::move(text);
      if (was_text) *was_text = true;
      return true;
    }
    into.reset();
    if (was_text) *was_text = false;
    return value(1);
  }

  bool top_object(Fields& f) {
    ++p_;  // '{'
    if (eat('}')) return true;
    do {
      skip_space();
      std::string key;
      if (!string(&key) || !eat(':')) return false;
      bool ok;
      if (key == "title")
        ok = text_value(f.title);
      else if (key == "id")
        ok = text_value(f.id);
      else if (key == "uploader")
        ok = text_value(f.uploader, &f.uploader_is_text);
      else if (key == "channel")
        ok = text_value(f.channel);
      else if (key == "thumbnail")
        ok = text_value(f.thumbnail);
      else if (key == "webpage_url")
        ok = text_value(f.webpage_url);
      else if (key == "extractor_key")
        ok = text_value(f.extractor);
      else if (key == "_type")
        ok = text_value(f.type);
      else if (key == "duration")
        ok = duration_value(f);
      else if (key == "formats")
        ok = formats_value(f);
      else
        ok = value(1);
      if (!ok) return false;
    } while (eat(','));
    return eat('}');
  }

  bool duration_value(Fields& f) {
    skip_space();
    f.duration.reset();
    if (p_ < end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) {
      std::string_view token;
      if (!number(token)) return false;
      double v = 0;
      auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
      if (ec != std::errc() || ptr != token.data() + token.size())
        return false;  // let the reader decide
      f.duration = v;
      return true;
    }
    return value(1);
  }

  // "formats": the heights of every element with a video codec and an integer height. A second
  // "formats" key replaces the first, as in the full reader.
  bool formats_value(Fields& f) {
    skip_space();
    f.heights.clear();
    if (p_ >= end_ || *p_ != '[') return value(1);
    ++p_;
    if (eat(']')) return true;
    do {
      skip_space();
      if (p_ < end_ && *p_ == '{') {
        if (!format_object(f)) return false;
      } else if (!value(2)) {
        return false;
      }
    } while (eat(','));
    return eat(']');
  }

  bool format_object(Fields& f) {
    ++p_;  // '{'
    std::optional<std::string> vcodec;
    bool has_height = false;
    std::int64_t height = 0;
    if (!eat('}')) {
      do {
        skip_space();
        std::string key;
        if (!string(&key) || !eat(':')) return false;
        bool ok;
        if (key == "vcodec") {
          ok = text_value(vcodec);
        } else if (key == "height") {
          skip_space();
          has_height = false;
          if (p_ < end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) {
            std::string_view token;
            ok = number(token);
            std::int64_t v = 0;
            if (ok && token.find_first_of(".eE") == std::string_view::npos) {
              auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
              if (ec == std::errc() && ptr == token.data() + token.size()) {
                has_height = true;
                height = v;
              }
            }
          } else {
            ok = value(3);
          }
        } else {
          ok = value(3);
        }
        if (!ok) return false;
      } while (eat(','));
      if (!eat('}')) return false;
    }
    if (vcodec && *vcodec != "none" && has_height) f.heights.push_back(height);
    return true;
  }

  const char* p_;
  const char* end_;
};

Json record(std::string title, std::string id, std::string uploader, double duration,
            std::string thumbnail, std::string webpage_url, std::string extractor,
            std::vector<std::int64_t> heights, bool playlist) {
  std::sort(heights.begin(), heights.end(), std::greater<>());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  Json info = Json::object();
  info["title"] = std::move(title);
  info["id"] = std::move(id);
  info["uploader"] = std::move(uploader);
  info["duration"] = duration;
  info["thumbnail"] = std::move(thumbnail);
  info["webpage_url"] = std::move(webpage_url);
  info["extractor"] = std::move(extractor);
  info["heights"] = std::move(heights);
  // Only a playlist says so: a video's record keeps its keys.
  if (playlist) info["playlist"] = true;
  return info;
}

}  // namespace

std::expected<Json, std::string> video_info_from_document(std::string_view document) {
  Scanner::Fields f;
  if (Scanner(document).run(f)) {
    std::string uploader = f.uploader_is_text ? std::move(*f.uploader) : f.channel.value_or("");
    return record(f.title.value_or("(제목 없음)"), f.id.value_or(""), std::move(uploader),
                  f.duration.value_or(0.0), f.thumbnail.value_or(""), f.webpage_url.value_or(""),
                  f.extractor.value_or(""), std::move(f.heights), f.type == "playlist");
  }
  return video_info_from_tree(document);
}

namespace {

// The engine's document as a tree: halves of surrogate pairs read as U+FFFD, nesting bounded, and
// the reader's description of what is wrong, naming line and column.
std::expected<Document, std::string> document_tree(std::string_view document) {
  const std::optional<std::string> repaired = text::escape_lone_surrogates(document);
  if (repaired) document = *repaired;
  if (auto deep = json_nesting_error(document)) return std::unexpected(std::move(*deep));
  try {
    return Document::parse(document.begin(), document.end());
  } catch (const Document::exception& e) {
    return std::unexpected(reader_message(e));
  }
}

}  // namespace

// The full reader: for what the scanner leaves to it, and for every error message.
std::expected<Json, std::string> video_info_from_tree(std::string_view document) {
  auto tree = document_tree(document);
  if (!tree) return std::unexpected(std::move(tree.error()));
  const Document& doc = *tree;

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
  return record(text_or(doc, "title", "(제목 없음)"), text_or(doc, "id", ""), std::move(uploader),
                duration, text_or(doc, "thumbnail", ""), text_or(doc, "webpage_url", ""),
                text_or(doc, "extractor_key", ""), std::move(heights),
                text_or(doc, "_type", "") == "playlist");
}

std::expected<Json, std::string> playlist_info_from_document(std::string_view document) {
  auto tree = document_tree(document);
  if (!tree) return std::unexpected(std::move(tree.error()));
  const Document& doc = *tree;
  const auto duration_of = [](const Document& object) {
    const Document* v = member(object, "duration");
    return v && v->is_number() ? v->get<double>() : 0.0;
  };
  const auto entry = [&](std::int64_t index, const Document& item) {
    Json e = Json::object();
    e["index"] = index;
    e["id"] = text_or(item, "id", "");
    e["title"] = text_or(item, "title", "");
    e["duration"] = duration_of(item);
    // A flat entry points at its own page; a fully read one has its page, its "url" being the
    // media.
    const std::string type = text_or(item, "_type", "");
    e["url"] = type == "url" || type == "url_transparent"
                   ? text_or(item, "url", text_or(item, "webpage_url", ""))
                   : text_or(item, "webpage_url", text_or(item, "url", ""));
    return e;
  };
  Json info = Json::object();
  info["title"] = text_or(doc, "title", "(제목 없음)");
  info["id"] = text_or(doc, "id", "");
  Json entries = Json::array();
  const Document* list = member(doc, "entries");
  if (text_or(doc, "_type", "") == "playlist" && list && list->is_array()) {
    // Places count every entry, an unreadable one too: they are what the engine selects by.
    std::int64_t index = 0;
    for (const auto& item : *list) {
      ++index;
      if (item.is_object()) entries.push_back(entry(index, item));
    }
  } else if (doc.is_object() && (!member(doc, "_type") || text_or(doc, "_type", "") == "video")) {
    // A single video is a list of one.
    entries.push_back(entry(1, doc));
  }
  info["entries"] = std::move(entries);
  return info;
}

}  // namespace tolvane::engine
