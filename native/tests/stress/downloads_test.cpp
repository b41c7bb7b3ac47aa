// Many real downloads at once in one host, the way the window runs them: the real engine on the
// throttled fixture, cancelled at random moments, round after round. Every job ends with exactly
// one dl:done and nothing after it; after each round the host holds no engine, zombie, descriptor
// or thread of that round, and its memory does not grow from round to round.
//   engine_stress_test                    (40 jobs × 3 rounds)
//   TOLVANE_STRESS_FULL=1 engine_stress_test   (200 jobs × 10 rounds)
// TOLVANE_STRESS_JOBS and TOLVANE_STRESS_ROUNDS set the two counts; TOLVANE_FIXTURES names the
// generated media (default build/fixtures). Needs yt-dlp and ffmpeg on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "engine/job.h"
#include "engine_test_support.h"
#include "platform/process.h"

namespace tolvane::engine {
namespace {

using namespace tolvane::testing;
using Clock = std::chrono::steady_clock;

std::size_t env_count(const char* name, std::size_t otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoul(value, nullptr, 10) : otherwise;
}

// Keeps per job only what the checks need, so that the host's memory is what is measured.
class CountingApp final : public shell::App {
 public:
  CountingApp() { state().manage(std::make_shared<DownloadState>()); }

  struct Job {
    int done = 0;
    bool after_done = false;  // an event came after dl:done
    bool success = false;
    std::string error;
  };

  void emit(std::string_view event, Json payload) override {
    std::lock_guard lock(mutex_);
    Job& job = jobs_[payload.value("id", "")];
    if (job.done > 0) job.after_done = true;
    if (event == "dl:done") {
      ++job.done;
      job.success = payload.value("success", false);
      job.error = payload.value("error", "");
      ++done_total_;
      changed_.notify_all();
    }
  }
  void spawn(std::move_only_function<void()> task) override {
    std::thread(std::move(task)).detach();
  }
  [[nodiscard]] std::optional<fs::path> resource_dir() const override { return std::nullopt; }

  bool wait_for_done(std::size_t total, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done_total_ >= total; });
  }
  std::map<std::string, Job> take_round() {
    std::lock_guard lock(mutex_);
    done_total_ = 0;
    return std::exchange(jobs_, {});
  }
  DownloadState& downloads() { return state().get<DownloadState>(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Job> jobs_;
  std::size_t done_total_ = 0;
};

// The fixture server, throttled so that a download lasts seconds and can be cancelled mid-way.
class FixtureServer {
 public:
  FixtureServer(const fs::path& folder, int bytes_per_second) {
    const std::vector<std::string> args = {SOURCE_DIR "/tests/fixtures/serve.py", folder.string(),
                                           "--throttle", std::to_string(bytes_per_second)};
    auto started =
        platform::start_process("/usr/bin/python3", args, platform::ErrorOutput::null_device);
    if (!started) throw std::runtime_error(started.error());
    process_.emplace(std::move(started->process));
    out_.emplace(std::move(*started->out));
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos) {
      auto n = out_->read(std::span(&c, 1));
      if (!n || *n == 0) throw std::runtime_error("the fixture server gave no port");
      line.push_back(c);
    }
    port_ = std::stoi(line);
  }
  ~FixtureServer() {
    process_->terminate();
    process_->wait();
  }
  int port() const { return port_; }

 private:
  std::optional<platform::Process> process_;
  std::optional<platform::ReadPipe> out_;
  int port_ = 0;
};

std::size_t own_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Live processes whose command line names folder: what a round's engines and media tools left.
std::vector<int> processes_naming(const fs::path& folder) {
  std::vector<int> found;
  const std::string needle = folder.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (text.find(needle) != std::string::npos) found.push_back(std::stoi(pid));
  }
  return found;
}

TEST(Stress, ConcurrentRealDownloadsCancelledAtRandomMoments) {
  const bool full =
      std::getenv("TOLVANE_STRESS_FULL") && std::string(std::getenv("TOLVANE_STRESS_FULL")) == "1";
  const std::size_t jobs = env_count("TOLVANE_STRESS_JOBS", full ? 200 : 40);
  const std::size_t rounds = env_count("TOLVANE_STRESS_ROUNDS", full ? 10 : 3);
  const char* fixtures_env = std::getenv("TOLVANE_FIXTURES");
  const fs::path fixtures = fixtures_env && *fixtures_env ? fs::path(fixtures_env)
                                                          : fs::path(SOURCE_DIR "/build/fixtures");
  ASSERT_TRUE(fs::exists(fixtures / "progressive.mp4")) << "no media fixtures in " << fixtures;

  FixtureServer server(fixtures, 100'000);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/progressive.mp4";
  CountingApp app;
  std::mt19937 random(20261215);
  const std::size_t fds_before = open_descriptors();
  const std::size_t threads_before = own_threads();
  std::vector<long> memory;

  for (std::size_t round = 0; round < rounds; ++round) {
    const fs::path folder =
        fs::temp_directory_path() /
        ("tolvane-stress-" + std::to_string(getpid()) + "-" + std::to_string(round));
    fs::create_directories(folder);
    // One in five runs to its end; the rest are cancelled anywhere from at once to mid-transfer.
    std::vector<std::pair<Clock::time_point, std::string>> cancels;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < jobs; ++i) {
      DownloadOptions o;
      o.id = "r" + std::to_string(round) + "-j" + std::to_string(i);
      o.url = url;
      o.output_dir = (folder / ("j" + std::to_string(i))).string();  // no two engines on one file
      o.mode = "video";
      o.quality = "best";
      o.format = "mp4";
      auto started = start_download(app, app.downloads(), sending_only(), o);
      ASSERT_TRUE(started) << o.id << ": " << started.error();
      if (random() % 5 != 0)
        cancels.emplace_back(start + std::chrono::milliseconds(random() % 4000), o.id);
    }
    std::ranges::sort(cancels);
    for (const auto& [when, id] : cancels) {
      std::this_thread::sleep_until(when);
      app.downloads().cancel(id);
    }
    ASSERT_TRUE(app.wait_for_done(jobs, std::chrono::seconds(300)))
        << "round " << round << ": jobs without dl:done";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // late events would show now

    std::size_t cancelled = 0;
    for (const auto& [id, job] : app.take_round()) {
      EXPECT_EQ(job.done, 1) << id;
      EXPECT_FALSE(job.after_done) << id << ": events after dl:done";
      if (job.error == "__cancelled__") {
        ++cancelled;
      } else {
        EXPECT_TRUE(job.success) << id << ": " << job.error;
      }
    }
    EXPECT_TRUE(eventually([&] { return processes_naming(folder).empty(); }))
        << "round " << round << ": engines left";
    EXPECT_TRUE(eventually([&] { return leftovers("/nonexistent").zombies.empty(); }))
        << "round " << round << ": zombies";
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= fds_before; }))
        << "round " << round << ": " << open_descriptors() << " descriptors, " << fds_before
        << " before";
    EXPECT_TRUE(eventually([&] { return own_threads() <= threads_before; }))
        << "round " << round << ": " << own_threads() << " threads, " << threads_before
        << " before";
    memory.push_back(resident_kib());
    std::printf("round %zu: %zu jobs, %zu cancelled, host memory after the round %ld KiB\n", round,
                jobs, cancelled, memory.back());
    std::fflush(stdout);
    fs::remove_all(folder);
  }
  // Flat: the first round settles the allocator's arenas; after that the host must not grow.
  if (memory.size() > 2) {
    EXPECT_LE(memory.back(), memory[1] + memory[1] / 10) << "memory grew across rounds";
  }
}

}  // namespace
}  // namespace tolvane::engine
