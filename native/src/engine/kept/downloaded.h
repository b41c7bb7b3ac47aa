#pragma once
// A completed download's file as Open and "already downloaded" see it. Open runs the system's
// default program for a file, so only what a download itself writes is opened: a kept record says
// where its file and its save folder are, and neither the page nor an edited list may point Open
// at anything else.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tolvane::engine {

// Whether a file name's extension (".mp4") is one a download writes: the containers video is
// merged into, the audio formats extracted (vorbis is written as .ogg, aac and alac as .m4a), and
// the containers a subtitle or picture embed keeps (.mov, .mka). Letter case does not matter.
bool download_extension(std::string_view extension);

// The file Open may hand to the system, with links resolved: the record is completed, its file is
// an existing regular file with a download's extension, and it lies inside the record's save
// folder (both with every link resolved). Otherwise the sentence saying why it is not opened.
std::expected<std::filesystem::path, std::string> file_to_open(const Json& record);

// The answer to "was this video downloaded?", given the completed records of the video, newest
// first: {"id", "date", "file", "exists"} of the newest whose file is still there, else of the
// newest; null when there are none. "date" is when it finished (or, for a record kept before the
// end was noted, when it started), in seconds since 1970.
Json downloaded_answer(const std::vector<Json>& records);

}  // namespace tolvane::engine
