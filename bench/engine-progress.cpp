// Progress lines per second through a download job's output reader (events built and handed to
// the application, which drops them), against the fake engine writing the same lines into
// /dev/null. Prints the figures and, last, the job's rate beside its target.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "engine/job.h"
#include "engine/run.h"
#include "engine_test_support.h"

using namespace tolvane;

namespace {

// Stands in for the application: events arrive through emit and are dropped, except that dl:done
// wakes the thread blocked in wait_done.
class DiscardingApp final : public shell::App {
 public:
  explicit DiscardingApp(std::filesystem::path resources) : resources_(std::move(resources)) {
    state().manage(std::make_shared<engine::DownloadState>());
  }
  void emit(std::string_view event, Json) override {
    // Leaving before the lock keeps progress events from paying for a mutex, which would otherwise
    // count against the measured rate.
    if (event != "dl:done") return;
    // The flag is set under the mutex, so it cannot change between the waiter's test of it and its
    // going to sleep, which would lose the wake-up.
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  // The task runs on the calling thread, so it has finished by the time spawn returns.
  void spawn(std::move_only_function<void()> task) override { task(); }
  [[nodiscard]] std::optional<std::filesystem::path> resource_dir() const override {
    return resources_;
  }
  // If dl:done came first, the flag is already set and this returns at once. Clearing it
  // afterwards makes the next round wait for its own end; calls must therefore pair one to one
  // with started jobs.
  void wait_done() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    done_ = false;
  }

 private:
  std::filesystem::path resources_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int rounds = 5;
  DiscardingApp app(testing::fake_resources("bench-progress"));
  const std::string script = "script:progress " + std::to_string(lines);

  // Start values far above any real round, in seconds, so the first round replaces them.
  double best_job = 1e9, best_null = 1e9;
  for (int r = 0; r < rounds; ++r) {
    engine::DownloadOptions o;
    o.id = "bench";
    o.url = script;
    o.output_dir = "/tmp";
    o.mode = "video";
    o.quality = "best";
    o.format = "mp4";
    auto start = std::chrono::steady_clock::now();
    if (!engine::start_download(app, app.state().get<engine::DownloadState>(),
                                engine::sending_only(), o))
      return 1;
    app.wait_done();
    // The fastest round is kept, as the one least disturbed by other load. Its time covers
    // starting the job as well as reading the lines.
    best_job = std::min(best_job, seconds_since(start));

    start = std::chrono::steady_clock::now();
    // The single quotes keep the script, which contains a space, as one argument through the shell
    // that std::system starts.
    const std::string cmd = std::string("'") + FAKE_ENGINE + "' '" + script + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0) return 1;
    best_null = std::min(best_null, seconds_since(start));
  }
  // Lines over seconds: 1,000,000 lines in 0.8 s is 1,250,000 lines/s. Both rates share the line
  // count, so their ratio is best_null / best_job.
  const double job_rate = lines / best_job;
  const double null_rate = lines / best_null;
  std::printf("fake engine into /dev/null: %.0f lines/s (best of %d)\n", null_rate, rounds);
  std::printf("through the job reader:     %.0f lines/s (best of %d)\n", job_rate, rounds);
  std::printf("ratio job/null: %.3f\n", job_rate / null_rate);
  std::printf("job reader: %.0f lines/s (target >= 1000000)\n", job_rate);
  return 0;
}
