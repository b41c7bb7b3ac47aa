// Cancel to dl:done: an engine that has started a child of its own (as it starts the media tool)
// and reported progress is cancelled through the registry, and the time until the job's dl:done
// is measured. The baseline is what the system itself needs for the same thing: ending the same
// process group started directly and seeing its output pipe close. Prints the medians and, last,
// their ratio.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "engine/job.h"
#include "engine_test_support.h"

using namespace tolvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* script = "child sleep 600000;out PROG|1|2|NA|NA|NA;sleep 600000";

class TimingApp final : public shell::App {
 public:
  explicit TimingApp(std::filesystem::path resources) : resources_(std::move(resources)) {
    state().manage(std::make_shared<engine::DownloadState>());
  }
  void emit(std::string_view event, Json) override {
    std::lock_guard lock(mutex_);
    if (event == "dl:progress") progress_ = true;
    if (event == "dl:done") done_at_ = Clock::now();
    changed_.notify_all();
  }
  void spawn(std::move_only_function<void()> task) override { task(); }
  [[nodiscard]] std::optional<std::filesystem::path> resource_dir() const override {
    return resources_;
  }

  void wait_progress() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return progress_; });
  }
  Clock::time_point wait_done() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_at_.has_value(); });
    const auto at = *done_at_;
    done_at_.reset();
    progress_ = false;
    return at;
  }

 private:
  std::filesystem::path resources_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool progress_ = false;
  std::optional<Clock::time_point> done_at_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const int rounds = 21;
  TimingApp app(testing::fake_resources("bench-cancel"));
  auto& downloads = app.state().get<engine::DownloadState>();
  std::vector<double> job, system;
  for (int r = 0; r < rounds; ++r) {
    engine::DownloadOptions o;
    o.id = "bench";
    o.url = std::string("script:") + script;
    o.output_dir = "/tmp";
    o.mode = "video";
    o.quality = "best";
    o.format = "mp4";
    if (!engine::start_download(app, downloads, engine::sending_only(), o)) return 1;
    app.wait_progress();
    const auto cancelled = Clock::now();
    downloads.cancel("bench");
    job.push_back(ms(app.wait_done() - cancelled));

    const std::vector<std::string> args = {std::string("script:") + script};
    auto started = platform::start_process(FAKE_ENGINE, args, platform::ErrorOutput::null_device);
    if (!started) return 1;
    char buffer[256];
    if (!started->out->read(buffer)) return 1;  // the progress line: the engine and its child run
    const auto ended = Clock::now();
    started->process.terminate();
    while (true) {
      auto n = started->out->read(buffer);
      if (!n || *n == 0) break;
    }
    system.push_back(ms(Clock::now() - ended));
    started->process.wait();
  }
  const double job_ms = median(job), system_ms = median(system);
  std::printf("ending the group and seeing its pipe close: %.2f ms (median of %d)\n", system_ms,
              rounds);
  std::printf("cancel_download to dl:done:                 %.2f ms (median of %d)\n", job_ms,
              rounds);
  std::printf("cancel to dl:done: %.2f ms against the system's %.2f ms, ratio %.2f\n", job_ms,
              system_ms, job_ms / system_ms);
  return 0;
}
