/*
 * Runs one child process to its end, the calling thread draining standard output while a second
 * thread drains standard error. Both drains finish before the wait, and a read error is reported
 * ahead of a failed wait.
 */
#include "engine/run.h"

#include <optional>
#include <system_error>
#include <thread>

#include "engine/locate.h"

namespace tolvane::engine {

namespace {

// Reads pipe to its end into bytes; gives the first read error, if any.
std::optional<std::string> drain(platform::ReadPipe& pipe, std::string& bytes) {
  char buffer[64 * 1024];
  while (true) {
    auto n = pipe.read(buffer);
    if (!n) {
      // Closed on a read error too: collect still waits for the process, which could otherwise
      // block on a full pipe that nobody reads.
      pipe.close();
      return n.error();
    }
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  pipe.close();
  return std::nullopt;
}

}  // namespace

std::expected<Collected, std::string> collect(const std::string& program,
                                              std::span<const std::string> args,
                                              platform::ErrorOutput err) {
  auto started =
      platform::start_process(platform::path_from_utf8(program), args, err, runtime_path_first());
  if (!started) return std::unexpected(started.error());

  Collected result;
  std::optional<std::string> err_failure;
  std::jthread err_reader;
  if (started->err) {
    try {
      err_reader = std::jthread([&] { err_failure = drain(*started->err, result.err); });
    } catch (const std::system_error& e) {
      started->process.terminate();
      return std::unexpected(std::string(e.what()));
    }
  }
  std::optional<std::string> out_failure;
  if (started->out) out_failure = drain(*started->out, result.out);
  // The reader thread writes err_failure and result.err without a lock, so both may be read only
  // after this join.
  if (err_reader.joinable()) err_reader.join();

  auto code = started->process.wait();
  if (out_failure) return std::unexpected(*out_failure);
  if (err_failure) return std::unexpected(*err_failure);
  if (!code) return std::unexpected(code.error());
  // A non-zero exit code is a result, not an error.
  result.exit_code = *code;
  return result;
}

}  // namespace tolvane::engine
