// The engine misbehaving in every way the host cannot prevent: killed mid-download, closing its
// output and running on, a line that never ends, bytes that are no text, never exiting, and a
// child that keeps the pipes open after the engine itself is gone. Each job ends with exactly one
// dl:done, and afterwards the host has no process, zombie or descriptor left of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <map>
#include <random>

#include "engine/kept/download_list.h"
#include "engine/job.h"
#include "engine_test_support.h"

namespace tolvane::engine {
namespace {

using namespace tolvane::testing;

int read_pid(const fs::path& file) {
  int pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

class EngineFaults : public ::testing::Test {
 protected:
  void SetUp() override { fds_before_ = open_descriptors(); }

  // The job's events, after checking that exactly one dl:done came and that it is the last.
  std::vector<Event> ended(const std::string& id,
                           std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto events = app_.job_events(id, limit);
    EXPECT_FALSE(events.empty()) << id << ": no events";
    if (events.empty()) return events;
    EXPECT_EQ(events.back().name, "dl:done") << id;
    // Late events of a job that has ended would be a second ending for the page.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(app_.done_count(id), 1u) << id;
    return events;
  }

  void TearDown() override {
    EXPECT_TRUE(eventually([&] {
      auto left = leftovers(FAKE_ENGINE);
      return left.running.empty() && left.zombies.empty();
    })) << "engine processes left behind";
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= fds_before_; }))
        << open_descriptors() << " descriptors open, " << fds_before_ << " before";
  }

  fs::path dir_ = fake_resources("faults");
  TestApp app_{dir_};
  std::size_t fds_before_ = 0;
};

TEST_F(EngineFaults, KilledBySignalMidDownload) {
  for (const int signal : {SIGKILL, SIGSEGV, SIGTERM}) {
    const std::string id = "sig" + std::to_string(signal);
    const fs::path pid_file = dir_ / (id + ".pid");
    const std::string script =
        "out [download] Destination: /d/k.mp4;out PROG|1|4|NA|NA|NA;pidfile " + pid_file.string() +
        ";sleep 60000;exit 0";
    ASSERT_TRUE(start_download(app_, app_.downloads(), sending_only(), scripted_job(id, script)));
    ASSERT_TRUE(eventually([&] { return read_pid(pid_file) > 0; }));
    ASSERT_TRUE(app_.wait_until([&](const auto& events) {
      for (const auto& e : events)
        if (e.name == "dl:progress" && e.payload["id"] == id) return true;
      return false;
    }));
    ASSERT_EQ(kill(read_pid(pid_file), signal), 0);
    auto events = ended(id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload["success"], false) << signal;
    EXPECT_EQ(events.back().payload["file"], "/d/k.mp4") << signal;
    const std::string error = events.back().payload["error"];
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error, "__cancelled__");
  }
}

TEST_F(EngineFaults, StandardOutputClosedEarlyWhileTheEngineRunsOn) {
  struct Case {
    const char* script;
    bool success;
    const char* error;
  };
  const Case cases[] = {
      {"out PROG|1|2|NA|NA|NA;closeout;sleep 500;err ERROR: noticed late;exit 1", false,
       "ERROR: noticed late"},
      {"rawout PROG|1|2|NA|NA|NA;closeout;sleep 500;exit 0", true, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "closed" + std::to_string(n++);
    ASSERT_TRUE(start_download(app_, app_.downloads(), sending_only(), scripted_job(id, c.script)));
    auto events = ended(id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().name, "dl:progress") << c.script;
    EXPECT_EQ(events.back().payload["success"], c.success) << c.script;
    EXPECT_EQ(events.back().payload["error"], c.error) << c.script;
  }
}

TEST_F(EngineFaults, HundredMegabytesWithoutALineFeed) {
  // Once with a line after it, once ending the output.
  ASSERT_TRUE(start_download(
      app_, app_.downloads(), sending_only(),
      scripted_job("long1", "nolf 100000000;rawout \\nPROG|1|2|NA|NA|NA\\n;exit 0")));
  ASSERT_TRUE(start_download(app_, app_.downloads(), sending_only(),
                             scripted_job("long2", "nolf 100000000;exit 4")));
  auto first = ended("long1", std::chrono::seconds(120));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back().payload["success"], true);
  EXPECT_EQ(first.size(), 2u);  // the progress line after the long one still counts
  auto second = ended("long2", std::chrono::seconds(120));
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back().payload["success"], false);
}

TEST_F(EngineFaults, InvalidUtf8MidStream) {
  // Bytes that are no text are read with replacements and reading goes on, so the engine never
  // dies on a closed pipe at its next write; its exit decides the outcome.
  struct Case {
    const char* script;
    std::size_t progress;
    bool success;
  };
  const Case cases[] = {
      {"out PROG|1|4|NA|NA|NA;rawout \\xff\\xfe\\x80 broken\\n;flood 2000000;out "
       "PROG|4|4|NA|NA|NA;exit 0",
       2, true},
      {"out PROG|1|4|NA|NA|NA;rawout a\\xed\\xa0\\x80b\\n;out PROG|2|4|NA|NA|NA;err ERROR: x;exit "
       "1",
       2, false},
      // A sequence split across two writes is whole again once both arrive.
      {"rawout PROG|1|4|NA|NA|NA\\n\\xc3;sleep 50;rawout \\xa9\\n;out PROG|2|4|NA|NA|NA;exit 0", 2,
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "utf" + std::to_string(n++);
    ASSERT_TRUE(start_download(app_, app_.downloads(), sending_only(), scripted_job(id, c.script)));
    auto events = ended(id);
    ASSERT_FALSE(events.empty());
    std::size_t progress = 0;
    for (const auto& e : events) progress += e.name == "dl:progress";
    EXPECT_EQ(progress, c.progress) << c.script;
    EXPECT_EQ(events.back().payload["success"], c.success) << c.script;
  }
}

TEST_F(EngineFaults, NeverExitingUntilCancelled) {
  const std::string scripts[] = {
      "out [download] Destination: /d/h.mp4;sleep 120000",
      "nolf 1000;sleep 120000",           // in the middle of a line
      "child sleep 120000;sleep 120000",  // and a child of its own
  };
  int n = 0;
  for (const auto& script : scripts) {
    const std::string id = "hang" + std::to_string(n++);
    ASSERT_TRUE(start_download(app_, app_.downloads(), sending_only(), scripted_job(id, script)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < n; ++i) EXPECT_EQ(app_.done_count("hang" + std::to_string(i)), 0u) << i;
  for (int i = 0; i < n; ++i) app_.downloads().cancel("hang" + std::to_string(i));
  for (int i = 0; i < n; ++i) {
    const std::string id = "hang" + std::to_string(i);
    auto events = ended(id, std::chrono::seconds(20));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload["error"], "__cancelled__") << id;
  }
}

// Standard output has ended but the engine runs on: its entry must stay where a cancel finds it.
TEST_F(EngineFaults, SilentEngineWithClosedOutputIsStillCancelled) {
  ASSERT_TRUE(start_download(app_, app_.downloads(), sending_only(),
                             scripted_job("silent", "closeout;sleep 60000")));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  app_.downloads().cancel("silent");
  auto events = ended("silent", std::chrono::seconds(20));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload["error"], "__cancelled__");
}

TEST_F(EngineFaults, ChildHoldsThePipesAfterTheEngineExited) {
  // The engine is gone; a child it left behind still holds both its output pipes, silent or
  // writing without pause, and would never end by itself: it waits for a file nobody writes. The
  // job's end can therefore only come from the engine's exit.
  const std::string never = (dir_ / "never-written").string();
  struct Case {
    std::string script;
    bool success;
    const char* error;
  };
  const Case cases[] = {
      {"out PROG|1|2|NA|NA|NA;child waitfile " + never + ";exit 0", true, ""},
      {"child waitfile " + never + ";err ERROR: gone;exit 1", false, "ERROR: gone"},
      {"child sleep 200\\;progress 100000000\\;waitfile " + never + ";out PROG|1|2|NA|NA|NA;exit 0",
       true, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "orphan" + std::to_string(n++);
    ASSERT_TRUE(start_download(app_, app_.downloads(), sending_only(), scripted_job(id, c.script)));
    auto events = ended(id, std::chrono::seconds(90));
    ASSERT_FALSE(events.empty()) << c.script;
    EXPECT_EQ(events.back().payload["success"], c.success) << c.script;
    EXPECT_EQ(events.back().payload["error"], c.error) << c.script;
  }
}

}  // namespace
}  // namespace tolvane::engine

namespace tolvane::engine {
namespace {

using namespace tolvane::testing;

// Two hundred downloads through the queue with a limit of three, cancelled at random moments
// (waiting or running) while the list is read again and again, as reloading pages do: each job
// ends exactly once, never more than three run, no engine is left, and the saved list says how
// each one ended.
TEST(QueueStress, TwoHundredJobsThroughALimitOfThree) {
  const fs::path dir = fs::temp_directory_path() / ("tolvane-queue-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  TestApp app(fake_resources("queue-stress"));
  auto list = std::make_shared<DownloadList>(dir / "downloads.json", true);
  app.state().manage(list);
  list->set_limit(app, 3);

  constexpr int jobs = 200;
  std::mt19937 random(2026);
  std::atomic<int> most_running = 0;
  std::atomic<bool> reading = true;
  std::thread reader([&] {
    while (reading) {
      const Json answer = list->list();
      int running = 0;
      for (const Json& r : answer["downloads"]) running += r["state"] == "running";
      most_running = std::max(most_running.load(), running);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  for (int i = 0; i < jobs; ++i) {
    const std::string id = "q" + std::to_string(i);
    const std::string script = "out PROG|1|10|NA|NA|NA;sleep " + std::to_string(random() % 40) +
                               ";exit " + std::to_string(random() % 5 == 0 ? 1 : 0);
    auto options = scripted_job(id, script);
    options.output_dir += "/" + id;  // the same script twice is still two outputs
    Json json = {{"id", id}, {"url", options.url}};
    ASSERT_TRUE(list->submit(app, std::move(options), std::move(json), {id, ""}));
    if (random() % 3 == 0) {
      const std::string victim = "q" + std::to_string(random() % (i + 1));
      if (!list->cancel_queued(app, victim)) app.downloads().cancel(victim);
    }
  }
  for (int i = 0; i < jobs; ++i) app.job_events("q" + std::to_string(i), std::chrono::seconds(120));
  ASSERT_TRUE(eventually([&] { return list->active() == 0; }, std::chrono::seconds(60)));
  reading = false;
  reader.join();

  EXPECT_LE(most_running.load(), 3);
  std::map<std::string, std::string> ends;
  for (const Event& e : app.all_events()) {
    if (e.name != "dl:done") continue;
    const std::string id = e.payload["id"];
    EXPECT_EQ(ends.count(id), 0u) << id << " ended twice";
    ends[id] = e.payload["success"] == true            ? "completed"
               : e.payload["error"] == "__cancelled__" ? "cancelled"
                                                       : "failed";
  }
  EXPECT_EQ(ends.size(), static_cast<std::size_t>(jobs));
  EXPECT_TRUE(eventually([] { return leftovers(FAKE_ENGINE).running.empty(); }));
  list->flush();
  std::ifstream in(dir / "downloads.json");
  const Json kept = Json::parse(in);
  ASSERT_EQ(kept["downloads"].size(), static_cast<std::size_t>(jobs));
  for (const Json& r : kept["downloads"]) EXPECT_EQ(r["state"], ends[r["id"]]) << r["id"];
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvane::engine
