/*
 * Decides from a kept download record which file may be opened and what is reported about an
 * earlier download. file_to_open checks the state, then the path, then the resolved target, and
 * returns either that target or a sentence with the first reason to refuse. downloaded_answer asks
 * only whether a record's file exists, so an "exists" of true does not promise that file_to_open
 * accepts it. Both read text fields through text_of, which turns a missing or wrongly typed one
 * into empty text.
 */
#include "engine/kept/downloaded.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "platform/folders.h"
#include "platform/process.h"

namespace tolvane::engine {

namespace fs = std::filesystem;

namespace {

// Lower case and without the dot, because download_extension folds only the letters of its
// argument.
constexpr std::array download_extensions = {"mp4", "mkv",  "webm", "mov",  "mka", "mp3",
                                            "m4a", "opus", "ogg",  "flac", "wav"};

std::string text_of(const Json& object, const char* key) {
  auto it = object.is_object() ? object.find(key) : object.end();
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The error_code overload turns a failed lookup into false instead of an exception.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return path.is_absolute() && fs::is_regular_file(path, ec);
}

}  // namespace

bool download_extension(std::string_view extension) {
  if (!extension.starts_with('.')) return false;
  extension.remove_prefix(1);
  return std::ranges::any_of(download_extensions, [&](std::string_view known) {
    return std::ranges::equal(extension, known, [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
    });
  });
}

std::expected<fs::path, std::string> file_to_open(const Json& record) {
  if (text_of(record, "state") != "completed")
    return std::unexpected("Only a completed download can be opened.");
  const std::string file = text_of(record, "file");
  if (file.empty()) return std::unexpected("This download does not say which file it wrote.");
  // The state check has already shown that record is an object, which value() needs: it throws on
  // other types.
  const std::string folder = text_of(record.value("options", Json::object()), "output_dir");
  const fs::path named = platform::path_from_utf8(file);
  const auto outside = [&] {
    return std::unexpected("The file '" + file + "' is not inside this download's save folder '" +
                           folder + "', so it is not opened.");
  };
  // A relative name would be read against whatever folder this process happens to be in.
  if (!named.is_absolute()) return outside();
  auto real = platform::real_path(named);
  if (!real) return std::unexpected("The file '" + file + "' is no longer there.");
  std::error_code ec;
  if (!fs::is_regular_file(*real, ec)) return std::unexpected("'" + file + "' is not a file.");
  const fs::path folder_path = platform::path_from_utf8(folder);
  std::expected<fs::path, std::string> real_folder = std::unexpected(std::string());
  // A relative or missing save folder leaves real_folder in its error state, so the next test
  // refuses.
  if (folder_path.is_absolute()) real_folder = platform::real_path(folder_path);
  if (!real_folder) return outside();
  // With the folder /v/a, the file /v/a/b.mp4 gives "b.mp4" and passes, while /v/ab/c.mp4 gives
  // "../ab/c.mp4" and is refused; a plain text prefix test would accept it. An empty result has no
  // first part, so it is tested before begin() is read.
  const fs::path within = real->lexically_relative(*real_folder);
  if (within.empty() || within == "." || *within.begin() == "..") return outside();
  // What is opened is the file the link leads to: its own name must be a download's.
  if (!download_extension(platform::path_to_utf8(real->extension())))
    return std::unexpected("Only the media files a download writes are opened; '" +
                           platform::path_to_utf8(real->filename()) + "' is not one.");
  return *real;
}

Json downloaded_answer(const std::vector<Json>& records) {
  if (records.empty()) return nullptr;
  auto chosen = std::ranges::find_if(records, [](const Json& r) {
    return regular_file(platform::path_from_utf8(text_of(r, "file")));
  });
  const bool exists = chosen != records.end();
  const Json& record = exists ? *chosen : records.front();
  Json answer = Json::object();
  answer["id"] = text_of(record, "id");
  auto date = record.find("finished");
  if (date == record.end() || !date->is_number()) date = record.find("added");
  answer["date"] = date != record.end() && date->is_number() ? *date : Json(nullptr);
  answer["file"] = text_of(record, "file");
  answer["exists"] = exists;
  return answer;
}

}  // namespace tolvane::engine
