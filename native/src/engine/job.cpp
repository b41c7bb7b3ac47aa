#include "engine/job.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/lines.h"
#include "engine/locate.h"
#include "engine/options.h"
#include "engine/version.h"
#include "engine/job_events.h"
#include "engine/text.h"
#include "platform/process.h"
#include "text/utf8.h"

namespace tolvane::engine {

namespace {

constexpr std::size_t read_buffer_size = 8 * 1024;
// The reason of a failure that the engine did not word.
constexpr std::string_view failed_text = "다운로드에 실패했습니다.";

// The engine's standard error, stored by the error reader when the stream ends.
struct ErrorText {
  std::mutex mutex;
  std::string text;
  std::thread reader;  // joined by the output reader when it needs the text, else detached
};

void read_errors(const std::shared_ptr<ErrorText>& shared, platform::ReadPipe pipe,
                 const platform::ExitWatch& exit) {
  platform::lower_thread_priority();
  std::string bytes;
  try {
    char buffer[read_buffer_size];
    while (true) {
      auto n = pipe.read(buffer, &exit);
      if (!n || *n == 0) break;
      bytes.append(buffer, *n);
    }
  } catch (...) {
    // Out of memory for an endless stream: keep what was read.
  }
  // ffmpeg echoes the source's own metadata here, in whatever encoding it came: a stray byte must
  // not cost the failure its reason.
  bytes = text::to_valid_utf8(bytes);
  {
    std::lock_guard lock(shared->mutex);
    shared->text = std::move(bytes);
  }
  pipe.close();
}

class OutputReader {
 public:
  OutputReader(shell::App& app, DownloadState& state, std::shared_ptr<JobSink> sink,
               std::string id) noexcept
      : app_(app), state_(state), sink_(std::move(sink)), id_(std::move(id)) {}

  // Turns one line of output into events. A line that is not UTF-8 is read with its bad bytes
  // replaced: reading on is what keeps the engine from dying on a closed pipe at its next write.
  void line(std::string_view text) {
    std::string repaired;
    if (!text::is_valid_utf8(text)) {
      repaired = text::to_valid_utf8(text);
      text = repaired;
    }
    const LineEvents events = rules_.handle(text);
    if (events.progress)
      tell([&] { sink_->progress(app_, {id_, *events.progress, rules_.item()}); });
    for (int i = 0; i < events.status_count; ++i)
      tell([&] { sink_->phase(app_, {id_, events.status[i]}); });
  }

  // Reads until the output ends, or until the engine has exited and all it wrote has been read:
  // a child it left behind holding the pipe does not keep the job open.
  void read(platform::ReadPipe& pipe, const platform::ExitWatch& exit) {
    std::string pending;  // the start of a line that a read split
    char buffer[read_buffer_size];
    while (true) {
      auto n = pipe.read(buffer, &exit);
      if (!n) return;  // a read error ends the output like its end does
      if (*n == 0) break;
      std::string_view chunk(buffer, *n);
      while (!chunk.empty()) {
        const std::size_t nl = chunk.find('\n');
        if (nl == std::string_view::npos) {
          pending.append(chunk);
          break;
        }
        std::string_view text = chunk.substr(0, nl);
        if (!pending.empty()) {
          pending.append(text);
          text = pending;
        }
        chunk.remove_prefix(nl + 1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        line(text);
        pending.clear();
      }
    }
    if (!pending.empty()) line(pending);
  }

  void finish(ErrorText& errors, const platform::ExitWatch& exit) {
    JobEnd end;
    // An engine can close its output and run on: wait for its exit while its entry stays in the
    // registry, where a cancel can still find and end it.
    exit.wait();
    if (auto process = state_.take_job(id_)) {
      // Whatever the engine started and left running belongs to a job that is over.
      auto code = process->wait(platform::Leftovers::end);
      if (!code) {
        end.error = std::move(code.error());
      } else if (*code == 0) {
        end.outcome = JobOutcome::completed;
      } else {
        // The failure message needs all of standard error, so wait for its reader to finish.
        if (errors.reader.joinable()) errors.reader.join();
        std::string text;
        {
          std::lock_guard lock(errors.mutex);
          text = errors.text;
        }
        auto found = last_error_line(text);
        end.error = found ? std::move(*found) : std::string(failed_text);
      }
    } else {
      // cancel_download or pause_download took the process out and ended it
      end.outcome = state_.take_paused(id_) ? JobOutcome::paused : JobOutcome::cancelled;
    }
    if (errors.reader.joinable()) errors.reader.detach();
    send_end(std::move(end));
  }

  // Ends the job. A completed one names its file's size: the progress reports count each stream of
  // a merged file apart.
  void send_end(JobEnd end) {
    end.id = id_;
    end.file = rules_.current_file();
    if (end.outcome == JobOutcome::completed && !end.file.empty()) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(platform::path_from_utf8(end.file), ec);
      if (!ec) end.size = static_cast<std::uint64_t>(size);
    }
    tell([&] { sink_->end(app_, end); });
  }

 private:
  // A sink that fails to take an event changes nothing for the job.
  template <class Deliver>
  static void tell(Deliver&& deliver) noexcept {
    try {
      deliver();
    } catch (...) {
    }
  }

  shell::App& app_;
  DownloadState& state_;
  std::shared_ptr<JobSink> sink_;
  std::string id_;
  LineRules rules_;
};

void run_output_reader(shell::App& app, DownloadState& state, std::shared_ptr<JobSink> sink,
                       std::string id, platform::ReadPipe pipe, const platform::ExitWatch& exit,
                       const std::shared_ptr<ErrorText>& errors) {
  platform::lower_thread_priority();
  OutputReader reader(app, state, std::move(sink), std::move(id));
  try {
    reader.read(pipe, exit);
  } catch (...) {
    // Out of memory on a line without end: stop reading, end the job as at the end of output.
  }
  pipe.close();
  try {
    reader.finish(*errors, exit);
  } catch (...) {
    if (errors->reader.joinable()) errors->reader.detach();
    reader.send_end({.error = std::string(failed_text)});
  }
}

// The engine's version as it prints it, asked once for each engine file as it is on disk (its
// path, size and modification time), since asking means starting the engine.
std::string engine_version_of(const std::string& engine) {
  static std::mutex mutex;
  static std::map<std::string, std::string> known;
  std::error_code ec;
  const auto path = platform::path_from_utf8(engine);
  const auto size = std::filesystem::file_size(path, ec);
  const auto time = std::filesystem::last_write_time(path, ec);
  const std::string key = engine + '\n' + std::to_string(ec ? 0 : size) + '\n' +
                          std::to_string(ec ? 0 : time.time_since_epoch().count());
  {
    std::lock_guard lock(mutex);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  const std::string version = installed_version(engine, "yt-dlp").value_or("");
  if (!version.empty()) {
    std::lock_guard lock(mutex);
    known[key] = version;
  }
  return version;
}

}  // namespace

std::expected<void, std::string> start_download(shell::App& app, DownloadState& state,
                                                std::shared_ptr<JobSink> sink,
                                                DownloadOptions options) {
  auto engine = engine_path(app, platform::engine_file_name());
  if (!engine) return std::unexpected(engine.error());
  // Only playlist mode's name template depends on the engine's age.
  const bool replacements_filled =
      !options.playlist || fills_template_replacements(engine_version_of(*engine));
  const std::vector<std::string> args =
      build_download_args(options, common_engine_args(app), replacements_filled);

  auto started = platform::start_process(platform::path_from_utf8(*engine), args,
                                         platform::ErrorOutput::pipe, runtime_path_first());
  if (!started) return std::unexpected("다운로드 시작 실패: " + started.error());
  if (!started->out) return std::unexpected("출력 스트림 오류");
  if (!started->err) {
    started->out->close();
    return std::unexpected("오류 스트림 오류");
  }
  platform::ReadPipe out = std::move(*started->out);
  platform::ReadPipe err = std::move(*started->err);
  const platform::ExitWatch exit = started->exit;
  state.register_job(options.id, std::move(started->process));

  auto errors = std::make_shared<ErrorText>();
  try {
    errors->reader = std::thread(read_errors, errors, std::move(err), exit);
    std::thread(run_output_reader, std::ref(app), std::ref(state), std::move(sink), options.id,
                std::move(out), exit, errors)
        .detach();
  } catch (const std::system_error& e) {
    // No thread to follow the job: end it here, unless a cancel already took it.
    if (auto process = state.take_job(options.id)) process->terminate();
    if (errors->reader.joinable()) errors->reader.detach();
    return std::unexpected("다운로드 시작 실패: " + std::string(e.what()));
  }
  return {};
}

}  // namespace tolvane::engine
