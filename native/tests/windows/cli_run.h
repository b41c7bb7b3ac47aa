#pragma once
// Running the companion as a user's script would, for the Windows tests: its answers and events
// come back as the JSON lines it printed.
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/process.h"

namespace tolvane::test {

// A path on the build machine as Wine shows it: that machine's root is the drive Z:.
inline std::filesystem::path built(std::string path) {
  if (path.starts_with("/")) path = "Z:" + path;
  return platform::path_from_utf8(path);
}

inline std::string read_all(platform::ReadPipe& pipe) {
  std::string all;
  char buffer[8192];
  for (auto n = pipe.read(buffer); n && *n > 0; n = pipe.read(buffer)) all.append(buffer, *n);
  pipe.close();
  return all;
}

struct CliRun {
  int exit_code = -1;
  std::vector<Json> lines;
};

// Runs cli with args to its end; the environment is this process's own.
inline CliRun run_cli(const std::filesystem::path& cli, const std::vector<std::string>& args) {
  CliRun run;
  auto started = platform::start_process(cli, args, platform::ErrorOutput::pipe);
  EXPECT_TRUE(started) << started.error();
  if (!started) return run;
  auto err = std::async(std::launch::async, [&] { return read_all(*started->err); });
  const std::string out = read_all(*started->out);
  err.get();
  run.exit_code = started->process.wait().value_or(-1);
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    run.lines.push_back(Json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  return run;
}

}  // namespace tolvane::test
