// The kept list of downloads: its file across runs (damaged, empty, newer, unwritable), a write
// killed at any moment, and the queue under a limit, against the scripted fake engine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "app/close_question.h"
#include "engine/kept/download_list.h"
#include "engine_test_support.h"
#include "platform/folders.h"

namespace tolvane::engine {
namespace {

using namespace tolvane::testing;

fs::path scratch(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("tolvane-list-" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Json options_json(const DownloadOptions& o) {
  return Json{{"id", o.id},
              {"url", o.url},
              {"output_dir", o.output_dir},
              {"mode", o.mode},
              {"quality", o.quality},
              {"format", o.format},
              {"subtitles", false},
              {"embed_thumbnail", false},
              {"playlist", false}};
}

// Each id its own output folder: the same script under two ids is two downloads, not one twice.
void submit(DownloadList& list, TestApp& app, const std::string& id, const std::string& script) {
  auto o = scripted_job(id, script);
  o.output_dir += "/" + id;
  auto json = options_json(o);
  auto started = list.submit(app, std::move(o), std::move(json), {"Title " + id, ""});
  ASSERT_TRUE(started) << started.error();
}

// Cancel as the window's Cancel does: a card the list has just marked running may not have its
// engine registered yet, and the list ends it once it is.
void cancel(DownloadList& list, TestApp& app, const std::string& id) {
  if (!list.cancel_queued(app, id)) app.downloads().cancel(id);
}

std::map<std::string, std::string> states(DownloadList& list) {
  std::map<std::string, std::string> out;
  const Json answer = list.list();
  for (const Json& r : answer["downloads"]) out[r["id"]] = r.value("state", "");
  return out;
}

TEST(DownloadList, KeepsEveryCardAcrossARestartAndRunningOnesComeBackInterrupted) {
  const fs::path dir = scratch("round-trip");
  const fs::path file = dir / "downloads.json";
  TestApp app(fake_resources("list-round-trip"));
  {
    auto list = std::make_shared<DownloadList>(file, true);
    app.state().manage(list);
    // the finished file is on disk: its size is kept with the card
    const fs::path written = dir / "ok.mp4";
    std::ofstream(written, std::ios::binary) << std::string(1234, 'x');
    submit(*list, app, "ok",
           "out [download] Destination: " + written.string() + ";out PROG|5|10|NA|NA|NA;exit 0");
    submit(*list, app, "bad", "err ERROR: no such video;exit 1");
    submit(*list, app, "long", "out PROG|1|10|NA|NA|NA;sleep 60000;exit 0");
    ASSERT_TRUE(eventually([&] {
      const Json answer = list->list();
      const Json& all = answer["downloads"];
      return all[0]["state"] == "completed" && all[1]["state"] == "failed" &&
             all[2]["progress"].is_object();
    }));
    list->flush();
  }
  // A second run reads the file while "long" still runs in the first: as if that one had been
  // killed.
  DownloadList again(file, false);
  const Json answer = again.list();
  EXPECT_TRUE(answer["notice"].is_null());
  ASSERT_EQ(answer["downloads"].size(), 3u);
  const Json& ok = answer["downloads"][0];
  EXPECT_EQ(ok["id"], "ok");
  EXPECT_EQ(ok["state"], "completed");
  EXPECT_EQ(ok["title"], "Title ok");
  EXPECT_EQ(ok["file"], (dir / "ok.mp4").string());
  EXPECT_EQ(ok["size"], 1234);
  EXPECT_EQ(ok["options"]["url"], "script:out [download] Destination: " +
                                      (dir / "ok.mp4").string() + ";out PROG|5|10|NA|NA|NA;exit 0");
  EXPECT_FALSE(answer["downloads"][1].contains("size"));
  EXPECT_EQ(answer["downloads"][1]["state"], "failed");
  EXPECT_EQ(answer["downloads"][1]["error"], "ERROR: no such video");
  EXPECT_EQ(answer["downloads"][2]["state"], "interrupted");
  EXPECT_EQ(answer["downloads"][2]["progress"]["downloaded"], 1);

  app.downloads().cancel("long");  // registered by its own start, long since
  app.job_events("long");
}

// Clear finished takes completed, failed and cancelled cards; an interrupted one waits for Resume.
// Which video a card is (the engine's extractor and id) is kept with it, whether the page knew it
// at the start or learnt it later; a later face without it keeps it. A completed card notes when it
// finished, and the list finds it by its video, the newest first. Records from before these fields
// load and simply match nothing.
TEST(DownloadList, KeepsWhichVideoACardIsAndWhenItFinished) {
  const fs::path dir = scratch("identity");
  const fs::path file = dir / "downloads.json";
  std::ofstream(file) << R"({"version": 1, "downloads": [
    {"id": "old", "state": "completed", "file": "/x.mp4", "options": {"url": "u"}}]})";
  TestApp app(fake_resources("list-identity"));
  auto list = std::make_shared<DownloadList>(file, true);
  app.state().manage(list);
  const auto run = [&](const std::string& id, CardFace face) {
    auto o = scripted_job(id, "out [download] Destination: " + (dir / (id + ".mp4")).string());
    o.output_dir = dir.string();
    auto json = options_json(o);
    ASSERT_TRUE(list->submit(app, std::move(o), std::move(json), std::move(face)));
    app.job_events(id);
  };
  run("first", {"Clip", "", "Generic", "clip"});
  run("second", {"Clip", ""});
  list->describe("second", {"", "", "Generic", "clip"});
  run("third", {"Clip", "", "Generic", "other"});
  list->describe("third", {"Clip again", ""});
  ASSERT_TRUE(eventually([&] { return states(*list)["third"] == "completed"; }));
  list->flush();

  DownloadList again(file, false);
  const auto found = again.completed_video("Generic", "clip");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["id"], "second");
  EXPECT_EQ(found[1]["id"], "first");
  for (const Json& r : found) {
    EXPECT_EQ(r["file"], (dir / (r["id"].get<std::string>() + ".mp4")).string());
    ASSERT_TRUE(r["finished"].is_number_integer()) << r;
    EXPECT_GE(r["finished"].get<long long>(), r["added"].get<long long>());
  }
  const auto third = again.completed_video("Generic", "other");
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0]["title"], "Clip again");
  EXPECT_TRUE(again.completed_video("", "").empty());
  EXPECT_EQ(again.record("old").value_or(Json())["file"], "/x.mp4");
  EXPECT_FALSE(again.record("none"));
}

TEST(DownloadList, ForgettingOneOrEveryFinishedCard) {
  const fs::path file = scratch("forget") / "downloads.json";
  std::ofstream(file) << R"({"version": 1, "downloads": [
    {"id": "i", "state": "running", "options": {"url": "u"}},
    {"id": "j", "state": "interrupted"},
    {"id": "f", "state": "failed"},
    {"id": "x", "state": "cancelled"}]})";
  TestApp app(fake_resources("list-forget"));
  auto list = std::make_shared<DownloadList>(file, true);
  app.state().manage(list);
  for (const char* id : {"a", "b", "c"}) submit(*list, app, id, "exit 0");
  submit(*list, app, "d", "sleep 60000;exit 0");
  ASSERT_TRUE(eventually([&] {
    return states(*list)["c"] == "completed" && states(*list)["b"] == "completed" &&
           states(*list)["a"] == "completed";
  }));
  ASSERT_TRUE(list->forget("b"));
  EXPECT_FALSE(list->forget("d"));  // still running
  ASSERT_TRUE(list->forget(""));
  EXPECT_EQ(states(*list), (std::map<std::string, std::string>{
                               {"i", "interrupted"}, {"j", "interrupted"}, {"d", "running"}}));
  list->flush();
  const Json kept = Json::parse(read_all(file));
  ASSERT_EQ(kept["downloads"].size(), 3u);
  EXPECT_EQ(kept["downloads"][0]["id"], "i");
  EXPECT_EQ(kept["downloads"][1]["id"], "j");
  EXPECT_EQ(kept["downloads"][2]["id"], "d");
  // One by one, an interrupted card can still be removed.
  ASSERT_TRUE(list->forget("j"));
  EXPECT_EQ(states(*list).count("j"), 0u);
  cancel(*list, app, "d");
  app.job_events("d");
}

TEST(DownloadList, ADamagedFileIsSetAsideAndToldOnceAnEmptyOneIsNothing) {
  struct Case {
    const char* name;
    std::string content;
    bool damaged;
  };
  const Case cases[] = {
      {"not JSON", "{\"downloads\": [", true},
      {"an array", "[1, 2]", true},
      {"downloads not a list", R"({"downloads": 5})", true},
      {"bytes", std::string("\x00\xff\x10", 3), true},
      {"nested 100,000 deep",
       R"({"downloads": [], "x": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       true},
      {"empty", "", false},
      {"blank", " \n", false},
  };
  for (const Case& c : cases) {
    const fs::path dir = scratch("damaged");
    const fs::path file = dir / "downloads.json";
    std::ofstream(file, std::ios::binary) << c.content;
    DownloadList list(file, true);
    const Json first = list.list();
    EXPECT_TRUE(first["downloads"].empty()) << c.name;
    EXPECT_TRUE(list.list()["notice"].is_null()) << c.name << ": told only once";
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().starts_with("downloads.json.damaged-"))
        aside.push_back(entry.path());
    if (c.damaged) {
      ASSERT_EQ(first["notice"].value("kind", ""), "damaged") << c.name;
      ASSERT_EQ(aside.size(), 1u) << c.name;
      EXPECT_EQ(first["notice"]["file"], aside[0].string()) << c.name;
      EXPECT_EQ(read_all(aside[0]), c.content) << c.name << ": kept as it was";
    } else {
      EXPECT_TRUE(first["notice"].is_null()) << c.name;
      EXPECT_TRUE(aside.empty()) << c.name;
    }
  }
}

// A newer program's file, and records this one cannot use: nothing read is lost when it is
// written back, and what cannot be used is never shown.
TEST(DownloadList, WhatItCannotUseIsKeptAsItWas) {
  const fs::path dir = scratch("newer");
  const fs::path file = dir / "downloads.json";
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  std::ofstream(file) << R"({"version": 7, "sorting": "size", "downloads": [
    {"id": "a", "state": "completed", "title": "A", "rating": 5, "options": {"url": "u", "speed_cap": 3}},
    {"no": "id"},
    {"id": "b", "state": "paused-by-schedule", "title": "B"},
    5, {"id": 3}, {"id": "a", "state": "failed"}, ["a"]], "deep": )" +
                             deep + "}";
  TestApp app(fake_resources("list-newer"));
  {
    auto list = std::make_shared<DownloadList>(file, true);
    app.state().manage(list);
    submit(*list, app, "c", "exit 0");
    ASSERT_TRUE(eventually([&] { return states(*list)["c"] == "completed"; }));
    list->flush();
  }
  const Json kept = Json::parse(read_all(file));
  EXPECT_EQ(kept["version"], 7);
  EXPECT_EQ(kept["sorting"], "size");
  EXPECT_EQ(kept["deep"].dump(), deep);
  ASSERT_EQ(kept["downloads"].size(), 8u);
  EXPECT_EQ(kept["downloads"][0]["rating"], 5);
  EXPECT_EQ(kept["downloads"][0]["options"]["speed_cap"], 3);
  EXPECT_EQ(kept["downloads"][1]["state"], "paused-by-schedule");
  EXPECT_EQ(kept["downloads"][2]["id"], "c");
  // the unusable ones after those shown, in their order and as they were
  EXPECT_EQ(dump_json(kept["downloads"][3]), R"({"no":"id"})");
  EXPECT_EQ(dump_json(kept["downloads"][4]), "5");
  EXPECT_EQ(dump_json(kept["downloads"][5]), R"({"id":3})");
  EXPECT_EQ(dump_json(kept["downloads"][6]), R"({"id":"a","state":"failed"})");
  EXPECT_EQ(dump_json(kept["downloads"][7]), R"(["a"])");
  DownloadList again(file, false);
  const Json answer = again.list();
  std::vector<std::string> shown;
  for (const Json& r : answer["downloads"]) shown.push_back(r["id"]);
  EXPECT_EQ(shown, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(DownloadList, AnUnwritableFolderKeepsTheListInMemory) {
  const fs::path dir = scratch("unwritable");
  std::ofstream(dir / "a-file") << "x";
  // A file where the folder should be: no write can succeed, whoever runs the test.
  TestApp app(fake_resources("list-unwritable"));
  auto list = std::make_shared<DownloadList>(dir / "a-file" / "downloads.json", true);
  app.state().manage(list);
  submit(*list, app, "x", "exit 0");
  EXPECT_TRUE(eventually([&] { return states(*list)["x"] == "completed"; }));
  list->flush();
}

// Killed at any moment while it writes, the file is still a whole list: the old one or the new.
TEST(DownloadList, AWriteKilledAtAnyMomentLeavesAWholeFile) {
  const fs::path dir = scratch("killed");
  const fs::path file = dir / "downloads.json";
  {
    Json doc = {{"version", 1}, {"downloads", Json::array()}};
    for (int i = 0; i < 400; ++i)
      doc["downloads"].push_back({{"id", "r" + std::to_string(i)},
                                  {"state", "running"},
                                  {"title", std::string(200, 'a' + i % 26)}});
    std::ofstream(file) << doc.dump();
  }
  std::mt19937 random(12345);
  for (int round = 0; round < 30; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TestApp app(std::nullopt);
      DownloadList list(file, true);
      for (long i = 0;; ++i) {
        list.progress(app,
                      {"r" + std::to_string(i % 400), {static_cast<double>(i), 0, 0, 0, 0}, {}});
        list.flush();
      }
    }
    usleep(2000 + random() % 40000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    DownloadList check(file, false);
    const Json answer = check.list();
    ASSERT_TRUE(answer["notice"].is_null()) << "round " << round << ": " << answer["notice"].dump();
    ASSERT_EQ(answer["downloads"].size(), 400u) << "round " << round;
  }
  // No temporary file is left to grow the folder; at most the last one killed mid-write.
  int temporaries = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("downloads.json.tmp-")) ++temporaries;
  EXPECT_LE(temporaries, 30);
}

// Killed while it adds to the journal or folds it into the list, the next start has every card
// and every change that was written before the kill.
TEST(DownloadList, AJournalKilledAtAnyMomentLosesNoChange) {
  const fs::path dir = scratch("journal-killed");
  const fs::path file = dir / "downloads.json";
  {
    Json doc = {{"version", 1}, {"downloads", Json::array()}};
    for (int i = 0; i < 400; ++i)
      doc["downloads"].push_back(
          {{"id", "r" + std::to_string(i)}, {"state", "completed"}, {"title", "0"}});
    std::ofstream(file) << doc.dump();
  }
  // The child's count of changes written, shared with the test.
  auto* written = static_cast<std::atomic<long>*>(mmap(nullptr, sizeof(std::atomic<long>),
                                                       PROT_READ | PROT_WRITE,
                                                       MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(written, MAP_FAILED);
  std::mt19937 random(2027);
  long before = 0;
  for (int round = 0; round < 30; ++round) {
    written->store(-1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DownloadList list(file, true);
      // Long titles, so that the journal outgrows the list and is folded into it every few rounds.
      for (long i = before + 1;; ++i) {
        list.describe("r" + std::to_string(i % 400),
                      {std::to_string(i) + std::string(4000, ' '), ""});
        list.write_changes();
        written->store(i);
      }
    }
    usleep(2000 + random() % 40000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const long done = written->load();
    DownloadList check(file, false);
    const Json answer = check.list();
    ASSERT_TRUE(answer["notice"].is_null()) << "round " << round;
    ASSERT_EQ(answer["downloads"].size(), 400u) << "round " << round;
    long newest = 0;
    for (const Json& r : answer["downloads"])
      newest = std::max(newest, std::stol(r["title"].get<std::string>()));
    if (done > 0) {
      EXPECT_GE(newest, done) << "round " << round << ": a change written before the kill is lost";
      const Json& last = answer["downloads"][done % 400];
      EXPECT_GE(std::stol(last["title"].get<std::string>()), done) << "round " << round;
    }
    before = std::max(newest, before);
  }
  munmap(written, sizeof(std::atomic<long>));
}

// Between whole writes the changes go to the journal: the list file stays as it was, another
// reader sees them, and a journal from before the last whole write is not read again.
TEST(DownloadList, ChangesGoToTheJournalUntilTheListIsWrittenWhole) {
  const fs::path dir = scratch("journal");
  const fs::path file = dir / "downloads.json";
  const fs::path journal = dir / "downloads.journal";
  std::ofstream(file) << R"({"version": 1, "downloads": [
    {"id": "a", "state": "completed", "title": "A"},
    {"id": "b", "state": "failed", "title": "B"}]})";
  const std::string original = read_all(file);
  auto seen = [&] {
    std::map<std::string, std::string> titles;
    const Json answer = DownloadList(file, false).list();
    for (const Json& r : answer["downloads"]) titles[r["id"]] = r.value("title", "");
    return titles;
  };
  auto lines = [&] {
    const std::string text = read_all(journal);
    return std::ranges::count(text, '\n');
  };
  TestApp app(std::nullopt);
  {
    DownloadList list(file, true);
    list.describe("a", {"A2", ""});
    list.forget("b");
    list.write_changes();
    EXPECT_EQ(lines(), 3) << "the journal's head, a and b";
    for (int i = 0; i < 50; ++i) {
      list.progress(app, {"a", {static_cast<double>(i), 0, 0, 0, 0}, {}});
      list.write_changes();
    }
    EXPECT_EQ(read_all(file), original);
    EXPECT_EQ(seen(), (std::map<std::string, std::string>{{"a", "A2"}}));
    EXPECT_EQ(DownloadList(file, false).list()["downloads"][0]["progress"]["percent"], 49);
    const std::string earlier = read_all(journal);
    list.flush();
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(Json::parse(read_all(file))["downloads"][0]["progress"]["percent"], 49);
    list.describe("a", {"A3", ""});
    list.flush();
    // A journal left from before the last whole write (stopped between the two).
    std::ofstream(journal, std::ios::binary) << earlier;
  }
  EXPECT_EQ(seen(), (std::map<std::string, std::string>{{"a", "A3"}}));
}

// At most the newest records are read; the older ones are moved to a file of their own, and so is
// the oldest ended one a new card pushes out.
TEST(DownloadList, PastTheCapOlderCardsAreMovedAsideNotDropped) {
  const fs::path dir = scratch("cap");
  const fs::path file = dir / "downloads.json";
  const std::size_t most = DownloadList::most_records;
  {
    Json doc = {{"version", 1}, {"downloads", Json::array()}};
    for (std::size_t i = 0; i < most + 3; ++i)
      doc["downloads"].push_back({{"id", "r" + std::to_string(i)}, {"state", "completed"}});
    std::ofstream(file) << doc.dump();
  }
  auto older = [&] {
    std::vector<std::string> ids;
    std::istringstream text(read_all(dir / "downloads-older.jsonl"));
    for (std::string line; std::getline(text, line);) ids.push_back(Json::parse(line)["id"]);
    return ids;
  };
  const Json looked = DownloadList(file, false).list();
  ASSERT_EQ(looked["downloads"].size(), most);
  EXPECT_EQ(looked["downloads"][0]["id"], "r3");
  EXPECT_FALSE(fs::exists(dir / "downloads-older.jsonl")) << "only looked at";
  TestApp app(fake_resources("list-cap"));
  {
    auto list = std::make_shared<DownloadList>(file, true);
    app.state().manage(list);
    ASSERT_EQ(list->list()["downloads"].size(), most);
    submit(*list, app, "new", "exit 0");
    ASSERT_TRUE(eventually([&] { return states(*list)["new"] == "completed"; }));
    list->flush();
  }
  EXPECT_EQ(older(), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
  const Json kept = Json::parse(read_all(file));
  ASSERT_EQ(kept["downloads"].size(), most);
  EXPECT_EQ(kept["downloads"][0]["id"], "r4");
  EXPECT_EQ(kept["downloads"][most - 1]["id"], "new");
}

TEST(DownloadList, TheQueueRunsDownloadsInOrderWithinTheLimit) {
  TestApp app(fake_resources("list-queue"));
  auto list = std::make_shared<DownloadList>(fs::path(), true);
  app.state().manage(list);
  list->set_limit(app, 1);
  const std::string job = "out PROG|1|10|NA|NA|NA;sleep 300;exit 0";
  for (const char* id : {"a", "b", "c", "d"}) submit(*list, app, id, job);
  EXPECT_EQ(states(*list),
            (std::map<std::string, std::string>{
                {"a", "running"}, {"b", "queued"}, {"c", "queued"}, {"d", "queued"}}));
  // The same id again while it waits is refused; so is forgetting it.
  auto again = list->submit(app, scripted_job("b", job), options_json(scripted_job("b", job)), {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), already_downloading);
  EXPECT_FALSE(list->forget("b"));
  // A waiting download cancelled ends at once, and never starts.
  EXPECT_TRUE(list->cancel_queued(app, "c"));
  for (const char* id : {"a", "b", "d"}) app.job_events(id);
  // The list hears of an end just after the page.
  ASSERT_TRUE(eventually([&] { return states(*list)["d"] == "completed"; }));
  const auto events = app.all_events();
  std::vector<std::string> order;
  for (const Event& e : events) {
    const std::string id = e.payload.value("id", "");
    if (e.name == "dl:progress") order.push_back(id + " runs");
    if (e.name == "dl:done") order.push_back(id + " ends");
  }
  std::erase(order, "c ends");
  EXPECT_EQ(order,
            (std::vector<std::string>{"a runs", "a ends", "b runs", "b ends", "d runs", "d ends"}));
  EXPECT_EQ(app.done_count("c"), 1u);
  EXPECT_EQ(states(*list),
            (std::map<std::string, std::string>{
                {"a", "completed"}, {"b", "completed"}, {"c", "cancelled"}, {"d", "completed"}}));
  // Raising the limit starts what waits, at once.
  for (const char* id : {"e", "f", "g"}) submit(*list, app, id, job);
  list->set_limit(app, 0);
  EXPECT_EQ(states(*list)["g"], "running");
  for (const char* id : {"e", "f", "g"}) app.job_events(id);
}

// Two engines never write one file: a start of an address with the options of one running or
// waiting is refused, as is a Resume of a card whose engine still runs.
TEST(DownloadList, OneEnginePerOutput) {
  TestApp app(fake_resources("list-one-engine"));
  auto list = std::make_shared<DownloadList>(fs::path(), true);
  app.state().manage(list);
  list->set_limit(app, 1);
  const std::string job = "out PROG|1|10|NA|NA|NA;sleep 60000;exit 0";
  auto start = [&](const std::string& id, auto change) {
    auto o = scripted_job(id, job);
    change(o);
    Json json = options_json(o);
    return list->submit(app, std::move(o), std::move(json), {});
  };
  auto same = [](DownloadOptions&) {};
  ASSERT_TRUE(start("running", same));
  ASSERT_TRUE(start("waiting", [](DownloadOptions& o) { o.quality = "720"; }));
  struct Case {
    const char* what;
    std::function<void(DownloadOptions&)> change;
    bool refused;
  };
  const Case cases[] = {
      {"the running one's options", same, true},
      {"the waiting one's options", [](DownloadOptions& o) { o.quality = "720"; }, true},
      {"another folder", [](DownloadOptions& o) { o.output_dir = "/elsewhere"; }, false},
      {"another format", [](DownloadOptions& o) { o.format = "mkv"; }, false},
      {"a section", [](DownloadOptions& o) { o.section_start = "0:10"; }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "new" + std::to_string(n++);
    auto started = start(id, c.change);
    EXPECT_EQ(!started, c.refused) << c.what;
    if (!started) {
      EXPECT_EQ(started.error(), already_downloading) << c.what;
      EXPECT_EQ(states(*list).count(id), 0u) << c.what << ": no card kept for a refused start";
    } else {
      EXPECT_TRUE(list->cancel_queued(app, id)) << c.what;
    }
  }
  // Resume of the running card itself is refused the same way.
  auto resumed = start("running", [](DownloadOptions& o) { o.output_dir = "/other"; });
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), already_downloading);
  // Once it has ended, the same address and options start again.
  cancel(*list, app, "running");
  app.job_events("running");
  ASSERT_TRUE(eventually([&] { return states(*list)["waiting"] == "running"; }));
  ASSERT_TRUE(start("again", same));
  EXPECT_TRUE(list->cancel_queued(app, "again"));
  cancel(*list, app, "waiting");
  app.job_events("waiting");
}

// Resumed cards wait in the order Resume was pressed, each with the progress it had; temporary
// list files that a killed run left behind are removed at the start, this run's are not.
TEST(DownloadList, ResumedCardsQueueInTheOrderResumedWithTheirProgress) {
  const fs::path dir = scratch("resume-order");
  const fs::path file = dir / "downloads.json";
  std::ofstream(file) << R"({"version": 1, "downloads": [
    {"id": "a", "state": "running", "progress": {"percent": 40.0}},
    {"id": "b", "state": "queued", "progress": {"percent": 70.0}}]})";
  const fs::path stale = dir / "downloads.json.tmp-4242";
  const fs::path fresh = dir / "downloads.json.tmp-4343";
  std::ofstream(stale) << "{";
  std::ofstream(fresh) << "{";
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
  TestApp app(fake_resources("list-resume-order"));
  auto list = std::make_shared<DownloadList>(file, true);
  app.state().manage(list);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh)) << "written after this run began";
  list->set_limit(app, 1);
  submit(*list, app, "first", "out PROG|1|10|NA|NA|NA;sleep 60000;exit 0");
  submit(*list, app, "b", "out PROG|1|10|NA|NA|NA;exit 0");
  submit(*list, app, "a", "out PROG|1|10|NA|NA|NA;exit 0");
  Json answer = list->list();
  EXPECT_EQ(answer["downloads"][0]["state"], "queued");
  EXPECT_EQ(answer["downloads"][0]["progress"]["percent"], 40.0);
  EXPECT_EQ(answer["downloads"][1]["progress"]["percent"], 70.0);
  cancel(*list, app, "first");
  for (const char* id : {"first", "b", "a"}) app.job_events(id);
  std::vector<std::string> order;
  for (const Event& e : app.all_events())
    if (e.name == "dl:done") order.push_back(e.payload.value("id", ""));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "b", "a"}));
}

// Pause ends the engine as cancel does, but the card stays to be resumed: its one end says
// paused, what the engine wrote stays, the queue goes on, and the card is kept paused across a
// restart; Clear finished leaves it. A waiting card leaves the queue at once. Resume starts the
// same card again.
TEST(DownloadList, PausedCardsKeepTheirPartialFileAndComeBackPaused) {
  const fs::path dir = scratch("pause");
  const fs::path file = dir / "downloads.json";
  const fs::path part = dir / "clip.mp4.part";
  {
    TestApp app(fake_resources("list-pause"));
    auto list = std::make_shared<DownloadList>(file, true);
    app.state().manage(list);
    list->set_limit(app, 1);
    // as the window's Pause does
    auto pause = [&](const std::string& id) {
      if (!list->pause_queued(app, id)) app.downloads().pause(id);
    };
    submit(*list, app, "run",
           "args " + part.string() + ";out PROG|4|10|NA|NA|NA;sleep 60000;exit 0");
    submit(*list, app, "wait", "exit 0");
    submit(*list, app, "next", "out PROG|1|10|NA|NA|NA;sleep 60000;exit 0");
    pause("wait");
    EXPECT_EQ(app.done_count("wait"), 1u);
    EXPECT_EQ(app.job_events("wait").back().payload["error"], "__paused__");
    ASSERT_TRUE(eventually([&] { return list->list()["downloads"][0]["progress"].is_object(); }));
    pause("run");
    const auto events = app.job_events("run");
    EXPECT_EQ(app.done_count("run"), 1u);
    EXPECT_EQ(events.back().name, "dl:done");
    EXPECT_EQ(events.back().payload["error"], "__paused__");
    EXPECT_EQ(events.back().payload["success"], false);
    // the paused one's place goes to the next; the one paused while waiting never ran
    ASSERT_TRUE(eventually([&] { return states(*list)["next"] == "running"; }));
    EXPECT_EQ(states(*list), (std::map<std::string, std::string>{
                                 {"run", "paused"}, {"wait", "paused"}, {"next", "running"}}));
    EXPECT_TRUE(fs::exists(part));
    // not finished: Clear finished leaves them
    ASSERT_TRUE(list->forget(""));
    EXPECT_EQ(states(*list).size(), 3u);
    // a pause of what is not running or waiting does nothing
    pause("run");
    pause("nobody");
    EXPECT_EQ(app.done_count("run"), 1u);
    cancel(*list, app, "next");
    EXPECT_EQ(app.job_events("next").back().payload["error"], "__cancelled__");
    ASSERT_TRUE(eventually([&] { return states(*list)["next"] == "cancelled"; }));
    list->flush();
  }
  {
    DownloadList again(file, false);
    const Json answer = again.list();
    ASSERT_EQ(answer["downloads"].size(), 3u) << answer.dump();
    const Json& run = answer["downloads"][0];
    EXPECT_EQ(run["state"], "paused");
    EXPECT_EQ(run["progress"]["downloaded"], 4);
    EXPECT_EQ(answer["downloads"][1]["state"], "paused");
    EXPECT_EQ(answer["downloads"][2]["state"], "cancelled");
  }
  // Resume: the same card runs again, with its progress until the engine reports anew.
  TestApp app(fake_resources("list-pause-resume"));
  auto list = std::make_shared<DownloadList>(file, true);
  app.state().manage(list);
  EXPECT_EQ(states(*list)["run"], "paused");
  submit(*list, app, "run", "waitfile " + part.string() + ";out PROG|10|10|NA|NA|NA;exit 0");
  EXPECT_EQ(list->list()["downloads"][0]["progress"]["downloaded"], 4);
  app.job_events("run");
  ASSERT_TRUE(eventually([&] { return states(*list)["run"] == "completed"; }));
  EXPECT_EQ(app.done_count("run"), 1u);
}

// A job reports to the list that started it, and keeps it: a list that the application's state
// does not hold, and that nothing else holds once the job runs, still has the job's progress, phase
// and end in its record, and writes them to its file as it goes.
TEST(DownloadList, AJobReportsToTheListThatStartedItAndKeepsIt) {
  const fs::path dir = scratch("sink");
  const fs::path file = dir / "downloads.json";
  const fs::path go = dir / "go";
  const fs::path clip = dir / "kept" / "clip.mp4";
  TestApp app(fake_resources("list-sink"));
  {
    auto list = std::make_shared<DownloadList>(file, true);
    submit(*list, app, "kept",
           "out [download] Destination: " + clip.string() + ";out PROG|4|10|NA|1|6;waitfile " +
               go.string() + ";out [Merger] Merging formats into \"" + clip.string() + "\";exit 0");
    ASSERT_TRUE(app.wait_until([](const std::vector<Event>& e) {
      return std::ranges::any_of(e, [](const Event& x) { return x.name == "dl:progress"; });
    }));
  }
  fs::create_directories(clip.parent_path());
  std::ofstream(clip) << "12345";
  std::ofstream(go) << "";
  const auto events = app.job_events("kept");
  ASSERT_EQ(events.back().name, "dl:done");
  const Json done = {
      {"id", "kept"}, {"success", true}, {"file", clip.string()}, {"size", 5}, {"error", ""}};
  EXPECT_EQ(events.back().payload.dump(), done.dump());
  // The record as the file and its journal keep it, once the list has written the end.
  Json record;
  ASSERT_TRUE(eventually([&] {
    record = DownloadList(file, false).list()["downloads"][0];
    return record["state"] == "completed";
  })) << record;
  Json figures = events.front().payload;
  ASSERT_EQ(events.front().name, "dl:progress");
  figures.erase("id");
  EXPECT_EQ(record["progress"], figures);
  EXPECT_EQ(record["phase"], "merging");
  EXPECT_EQ(record["file"], clip.string());
  EXPECT_EQ(record["size"], 5);
}

TEST(DownloadList, QuittingStopsTheEnginesAndKeepsThemInterrupted) {
  const fs::path dir = scratch("quit");
  TestApp app(fake_resources("list-quit"));
  auto list = std::make_shared<DownloadList>(dir / "downloads.json", true);
  app.state().manage(list);
  list->set_limit(app, 1);
  submit(*list, app, "a", "out PROG|1|10|NA|NA|NA;sleep 60000;exit 0");
  submit(*list, app, "b", "exit 0");
  ASSERT_TRUE(app.wait_until([](const std::vector<Event>& e) { return !e.empty(); }));
  EXPECT_EQ(list->active(), 2);
  EXPECT_TRUE(eventually([&] { return list->activity().running == 1; }));
  EXPECT_EQ(list->activity().waiting, 1);
  EXPECT_EQ(app::close_question(1, 1, "en").text,
            "1 download is running and 1 is waiting. Quit and stop them?");
  list->stop_all(app.downloads());
  app.job_events("a");
  EXPECT_TRUE(eventually([] { return leftovers(FAKE_ENGINE).running.empty(); }));
  const Json kept = Json::parse(read_all(dir / "downloads.json"));
  EXPECT_EQ(kept["downloads"][0]["state"], "interrupted");
  EXPECT_EQ(kept["downloads"][1]["state"], "interrupted");
}

// The question before closing: running and waiting counted apart, in the page's language, with
// the words of its buttons; none at all when nothing would be stopped.
TEST(DownloadList, CloseQuestionCountsRunningAndWaitingApart) {
  struct Case {
    int running, waiting;
    const char* language;
    const char* text;
    const char* quit;
  };
  const Case cases[] = {
      {0, 0, "en", "", ""},
      {1, 0, "en", "1 download is running. Quit and stop it?", "Quit"},
      {3, 0, "en", "3 downloads are running. Quit and stop them?", "Quit"},
      {0, 1, "en", "1 download is waiting. Quit and stop it?", "Quit"},
      {2, 1, "en", "2 downloads are running and 1 is waiting. Quit and stop them?", "Quit"},
      {1, 4, "en", "1 download is running and 4 are waiting. Quit and stop them?", "Quit"},
      {2, 1, "de", "2 Downloads laufen und 1 wartet. Beenden und die Downloads anhalten?",
       "Beenden"},
      {2, 1, "ko", "다운로드 2개가 진행 중이고 1개가 대기 중입니다. 종료하고 모두 중지할까요?",
       "종료"},
      {1, 0, "pt-BR", "1 download está em andamento. Sair e interrompê-lo?", "Sair"},
      {0, 2, "fr", "2 téléchargements sont en attente. Quitter et les arrêter\u00a0?", "Quitter"},
      {2, 0, "xx", "2 downloads are running. Quit and stop them?", "Quit"},
      {1, 0, "ar", "تنزيل واحد قيد التشغيل. هل تريد الإنهاء وإيقافه؟", "إنهاء"},
      {2, 3, "ar", "تنزيلان قيد التشغيل، و3 تنزيلات في الانتظار. هل تريد الإنهاء وإيقافها؟",
       "إنهاء"},
      {11, 0, "ar", "11 تنزيلًا قيد التشغيل. هل تريد الإنهاء وإيقافها؟", "إنهاء"},
      {0, 100, "ar", "100 تنزيل في الانتظار. هل تريد الإنهاء وإيقافها؟", "إنهاء"},
      {1, 0, "ru", "1 загрузка выполняется. Выйти и остановить её?", "Выйти"},
      {3, 21, "ru", "3 загрузки выполняются и 21 ожидает. Выйти и остановить их?", "Выйти"},
      {0, 11, "ru", "11 загрузок ожидают. Выйти и остановить их?", "Выйти"},
      {0, 5, "ru-RU", "5 загрузок ожидают. Выйти и остановить их?", "Выйти"},
      {2, 1, "it", "2 download sono in corso e 1 è in attesa. Uscire e interromperli?", "Esci"},
      {1, 0, "it", "1 download è in corso. Uscire e interromperlo?", "Esci"},
      {2, 1, "tr", "2 indirme sürüyor, 1 indirme bekliyor. Çıkılsın ve hepsi durdurulsun mu?",
       "Çık"},
      {0, 1, "tr", "1 indirme bekliyor. Çıkılsın ve durdurulsun mu?", "Çık"},
  };
  for (const auto& c : cases) {
    const auto q = app::close_question(c.running, c.waiting, c.language);
    EXPECT_EQ(q.text, c.text) << c.running << " " << c.waiting << " " << c.language;
    EXPECT_EQ(q.quit, c.quit) << c.language;
    EXPECT_EQ(q.cancel.empty(), q.text.empty()) << c.language;
    EXPECT_EQ(q.right_to_left, std::string_view(c.language) == "ar") << c.language;
  }
}

}  // namespace
}  // namespace tolvane::engine
