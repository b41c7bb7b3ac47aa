/*
 * Turns the engine's output into events, one line at a time. LineRules::handle tries a progress
 * line first, then a playlist item, and returns at once for either; other lines may update the
 * remembered file path and may also add phase words. The path and the item live on in LineRules
 * between lines, so lines must arrive in the order they were printed, and a new run needs a new
 * object or it starts with the old values. Numbers pass through progress_field, where -1 stands
 * for an unknown figure.
 */
#include "engine/lines.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "text/utf8.h"

namespace tolvane::engine {

namespace {

// Must stay in step with progress_template in options.cpp, which makes the engine print it.
constexpr std::string_view progress_prefix = "PROG|";
constexpr std::string_view destination_prefix = "[download] Destination: ";
// Once audio is extracted the downloaded file is gone: the extracted one is the file on disk.
constexpr std::string_view audio_destination_prefix = "[ExtractAudio] Destination: ";
constexpr std::string_view audio_exists_prefix = "[ExtractAudio] Post-process file ";
constexpr std::string_view audio_exists_suffix = " exists, skipping";
constexpr std::string_view download_prefix = "[download] ";
constexpr std::string_view merge_marker = "Merging formats into \"";
constexpr std::string_view already_notice = "has already been downloaded";
constexpr std::string_view item_prefix = "[download] Downloading ";

// A whole number from 1 up to a million items, with nothing around it.
std::optional<int> item_number(std::string_view text) {
  int n = 0;
  // Testing the first digit refuses signs, zero and leading zeros, so "-3" and "007" fail.
  // from_chars then reports an int overflow, and the end test refuses "3x".
  if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n > 1'000'000) return std::nullopt;
  return n;
}

// lower must already be in lower case, since only the letters of a are folded.
bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]) != lower[i]) return false;
  return true;
}

// A number too large or too small for a double: infinity or zero with its sign, as a
// correctly rounding parser would give.
double out_of_range(std::string_view text) {
  const bool negative = text.front() == '-';
  const double sign = negative ? -1.0 : 1.0;
  // When there is an exponent, its sign alone decides: "-1e400" gives minus infinity and "1e-400"
  // gives zero.
  const std::size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    const bool negative_exponent = e + 1 < text.size() && text[e + 1] == '-';
    return negative_exponent ? sign * 0.0 : sign * std::numeric_limits<double>::infinity();
  }
  // No exponent: only many integer digits overflow; the rest is an underflow.
  std::size_t digits = 0;
  // Counts integer digits from the first nonzero one. The largest double has 309 of them, so a
  // plain number that overflowed has at least as many, while an underflow such as "0.000...1" has
  // none; the limit of 300 lies between the two.
  for (char c : text) {
    if (c == '.') break;
    if (c >= '1' && c <= '9')
      ++digits;
    else if (c == '0' && digits)
      ++digits;
  }
  return digits > 300 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
}

}  // namespace

double progress_field(std::string_view field) {
  if (field.empty() || field == "NA") return -1;
  std::string_view body = field;
  bool negative = false;
  // from_chars takes no leading plus, so the sign is cut off here and put back at the end. A
  // second sign is refused below, because from_chars would happily read the "-5" left over from
  // "--5".
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body.front() == '+' || body.front() == '-') return -1;
  // Words for infinity and not-a-number in any letter case; from_chars would also take
  // "nan(...)", which is no decimal number.
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  const char c = body.front();
  if (!(c >= '0' && c <= '9') && c != '.') return -1;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // from_chars moves end past the whole number even when it is out of range, so trailing text as
  // in "1e999x" is refused here before the size is judged.
  if (end != body.data() + body.size()) return -1;
  // Takes field rather than body, because out_of_range reads the sign from the first character.
  if (ec == std::errc::result_out_of_range) return out_of_range(field);
  if (ec != std::errc()) return -1;
  return negative ? -value : value;
}

std::optional<Progress> parse_progress(std::string_view line) {
  // The caller must have checked the prefix: substr throws when the line is shorter than it.
  std::string_view rest = line.substr(progress_prefix.size());
  double f[5];
  for (int k = 0; k < 5; ++k) {
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) {
      if (k < 4) return std::nullopt;  // fewer than five fields
      f[k] = progress_field(rest);
    } else {
      // A fifth field also ends at a bar, and whatever follows that bar is ignored.
      f[k] = progress_field(rest.substr(0, bar));
      rest.remove_prefix(bar + 1);
    }
  }
  Progress p{};
  p.downloaded = f[0];
  // The estimate in f[2] serves only when the exact total is unknown: "PROG|50|NA|200|10|15" gives
  // a total of 200 and 25 percent.
  p.total = f[1] < 0 ? f[2] : f[1];
  p.speed = f[3];
  p.eta = f[4];
  // Keeps a zero total out of the division. Not-a-number fails both comparisons, so it ends as -1
  // too.
  if (p.downloaded >= 0 && p.total > 0) {
    p.percent = p.downloaded / p.total * 100;
    // An estimated total can be lower than what has already arrived.
    if (p.percent > 100) p.percent = 100;
  } else {
    p.percent = -1;
  }
  return p;
}

std::optional<PlaylistItem> parse_playlist_item(std::string_view line) {
  if (!line.starts_with(item_prefix)) return std::nullopt;
  line.remove_prefix(item_prefix.size());
  if (line.starts_with("item "))
    line.remove_prefix(5);
  else if (line.starts_with("video "))
    line.remove_prefix(6);
  else
    return std::nullopt;
  const std::size_t of = line.find(" of ");
  if (of == std::string_view::npos) return std::nullopt;
  const auto item = item_number(line.substr(0, of));
  const auto count = item_number(text::trim(line.substr(of + 4)));
  // "item 3 of 12" gives 3 and 12; "item 5 of 3" is refused.
  if (!item || !count || *item > *count) return std::nullopt;
  return PlaylistItem{*item, *count};
}

std::string_view phase_word(Phase phase) {
  switch (phase) {
    case Phase::merging:
      return "merging";
    case Phase::extracting:
      return "extracting";
    case Phase::processing:
      return "processing";
    case Phase::already:
      return "already";
  }
  return "";
}

LineEvents LineRules::handle(std::string_view line) {
  LineEvents events;
  if (line.starts_with(progress_prefix)) {
    events.progress = parse_progress(line);
    return events;
  }
  if (auto item = parse_playlist_item(line)) {
    item_ = item;
    events.progress = Progress{0, 0, -1, -1, -1};
    return events;
  }
  if (line.starts_with(destination_prefix)) {
    current_file_ = text::trim(line.substr(destination_prefix.size()));
  } else if (line.starts_with(audio_destination_prefix)) {
    current_file_ = text::trim(line.substr(audio_destination_prefix.size()));
  } else if (line.starts_with(audio_exists_prefix) && line.ends_with(audio_exists_suffix)) {
    current_file_ = text::trim(
        line.substr(audio_exists_prefix.size(),
                    line.size() - audio_exists_prefix.size() - audio_exists_suffix.size()));
  } else if (const std::size_t at = line.find(merge_marker); at != std::string_view::npos) {
    std::string_view path = line.substr(at + merge_marker.size());
    if (const std::size_t next = path.find(merge_marker); next != std::string_view::npos)
      path = path.substr(0, next);
    while (!path.empty() && path.back() == '"') path.remove_suffix(1);
    current_file_ = path;
  } else if (const std::size_t notice = line.find(already_notice);
             notice != std::string_view::npos) {
    // The first of at most two entries: the phase loop below stops at its first match, so status,
    // which holds two, cannot overflow.
    events.status[events.status_count++] = Phase::already;
    // "[download] PATH has already been downloaded": that file is the one on disk.
    if (line.starts_with(download_prefix) && notice > download_prefix.size())
      current_file_ =
          text::trim(line.substr(download_prefix.size(), notice - download_prefix.size()));
  }

  // Stands apart from the chain above so that one "[Merger] Merging formats into" line both sets
  // the path and sends the merging phase. Eight is the length of "[Merger]", the shortest tag in
  // the table.
  if (line.size() >= 8 && line.front() == '[') {
    static constexpr std::pair<std::string_view, Phase> phases[] = {
        {"[Merger]", Phase::merging},
        {"[ExtractAudio]", Phase::extracting},
        {"[Metadata]", Phase::processing},
        {"[EmbedSubtitle]", Phase::processing},
        {"[ThumbnailsConvertor]", Phase::processing},
    };
    for (const auto& [prefix, phase] : phases) {
      if (line.starts_with(prefix)) {
        events.status[events.status_count++] = phase;
        break;
      }
    }
  }
  return events;
}

}  // namespace tolvane::engine
