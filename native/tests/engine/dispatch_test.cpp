// The command table as the page reaches it: exact names, argument decoding, one answer per call,
// and slow engine commands that never hold back the others.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include "app/commands.h"
#include "app/page_look.h"
#include "app/zoom.h"
#include "engine/kept/downloaded.h"
#include "engine/kept/download_list.h"
#include "engine_test_support.h"

namespace tolvane::app {
namespace {

using namespace tolvane::testing;

struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, Json>> got;
};

shell::Request request(std::string name, Json args, const std::shared_ptr<Answers>& answers) {
  return {std::move(name), std::move(args), shell::Answer([answers](bool ok, Json value) {
            std::lock_guard lock(answers->mutex);
            answers->got.emplace_back(ok, std::move(value));
            answers->changed.notify_all();
          })};
}

// Dispatches one call and gives its answer (waiting for a worker when the command is async).
std::pair<bool, Json> call(TestApp& app, const std::string& name, Json args,
                           bool* handled = nullptr) {
  auto answers = std::make_shared<Answers>();
  auto r = request(name, std::move(args), answers);
  const bool took = dispatch(app, r);
  if (handled) *handled = took;
  if (!took) return {false, Json(app::unknown_command_error(name))};
  std::unique_lock lock(answers->mutex);
  answers->changed.wait_for(lock, std::chrono::seconds(60), [&] { return !answers->got.empty(); });
  // Give a second answer a moment to show up if the command wrongly sends one.
  answers->changed.wait_for(lock, std::chrono::milliseconds(50),
                            [&] { return answers->got.size() > 1; });
  EXPECT_EQ(answers->got.size(), 1u) << name;
  return answers->got.empty() ? std::pair<bool, Json>{false, Json()} : answers->got.front();
}

TEST(Dispatch, NamesAreExact) {
  TestApp app(fake_resources("names"));
  for (const char* name : {"Get_Video_Info", "get-video-info", "START_DOWNLOAD", "cancel-download",
                           "engine_info ", "", "update_engines"}) {
    auto answers = std::make_shared<Answers>();
    auto r = request(name, Json::object(), answers);
    EXPECT_FALSE(dispatch(app, r)) << name;
    EXPECT_TRUE(r.answer.pending()) << "an unknown name must leave the request to the shell";
  }
  EXPECT_EQ(app::unknown_command_error("Engine_Info"), "Unknown command 'Engine_Info'.");
}

TEST(Dispatch, ArgumentErrorsRunNothing) {
  TestApp app(fake_resources("args"));
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"get_video_info", "{}",
       "Invalid arguments for command 'get_video_info': missing required key 'url'."},
      {"get_video_info", R"({"url":5})",
       "Invalid arguments for command 'get_video_info': the key 'url' must be a string."},
      {"get_video_info", R"(["url"])",
       "Invalid arguments for command 'get_video_info': the arguments must be a JSON object."},
      {"get_playlist_info", R"({"link":"x"})",
       "Invalid arguments for command 'get_playlist_info': missing required key 'url'."},
      {"cancel_download", R"({"id":null})",
       "Invalid arguments for command 'cancel_download': the key 'id' must be a string."},
      {"pause_download", "{}",
       "Invalid arguments for command 'pause_download': missing required key 'id'."},
      {"pause_download", R"({"id":7})",
       "Invalid arguments for command 'pause_download': the key 'id' must be a string."},
      {"start_download", "{}",
       "Invalid arguments for command 'start_download': missing required key 'options'."},
      {"start_download", R"({"options":{"id":"a"}})",
       "Invalid arguments for command 'start_download': missing required key 'url' in 'options'."},
      {"start_download", R"({"options":"x"})",
       "Invalid arguments for command 'start_download': 'options' must be a JSON object."},
      {"engine_info", "7",
       "Invalid arguments for command 'engine_info': the arguments must be a JSON object."},
      {"session_type", "[]",
       "Invalid arguments for command 'session_type': the arguments must be a JSON object."},
      {"open_download", R"({"id":["a"]})",
       "Invalid arguments for command 'open_download': the key 'id' must be a string."},
      {"open_download", "{}",
       "Invalid arguments for command 'open_download': missing required key 'id'."},
      {"find_downloaded", R"({"id":"x"})",
       "Invalid arguments for command 'find_downloaded': missing required key 'extractor'."},
      {"find_downloaded", R"({"extractor":"Generic","id":7})",
       "Invalid arguments for command 'find_downloaded': the key 'id' must be a string."},
  };
  for (const auto& c : cases) {
    auto [ok, value] = call(app, c.name, Json::parse(c.args));
    EXPECT_FALSE(ok) << c.name << " " << c.args;
    EXPECT_EQ(value, c.error);
  }
  EXPECT_TRUE(app.all_events().empty());
}

TEST(Dispatch, ExtraKeysAreIgnored) {
  TestApp app(fake_resources("extra"));
  auto [ok, value] = call(app, "cancel_download", R"({"id":"nobody","later":[1]})"_json);
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, nullptr);
  auto [ok2, info] = call(app, "engine_info", R"({"unused":true})"_json);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(info["ytdlp_version"], "2023.03.04");
  auto [ok3, video] =
      call(app, "get_video_info", R"({"url":"script:out {\"title\":\"t\"}","more":1})"_json);
  EXPECT_TRUE(ok3);
  EXPECT_EQ(video["title"], "t");
}

// Both queries run the engine the same way, differing only in their options, and answer its
// failures alike.
TEST(Dispatch, InformationQueriesShareArgumentsAndErrors) {
  TestApp app(fake_resources("queries"));
  const fs::path args_file = fake_resources("queries-args") / "args";
  const std::string playlist =
      R"({"_type":"playlist","title":"P","id":"p","entries":[{"id":"a","title":"A"}]})";
  const std::pair<const char*, std::vector<std::string>> commands[] = {
      {"get_video_info", {"-J", "--no-playlist"}},
      {"get_playlist_info", {"--flat-playlist", "-J", "--yes-playlist"}},
  };
  for (const auto& [command, options] : commands) {
    fs::remove(args_file);
    const std::string url = "script:args " + args_file.string() + ";out " + playlist;
    auto [ok, answer] = call(app, command, Json{{"url", url}});
    ASSERT_TRUE(ok) << command << ": " << answer;
    std::ifstream in(args_file);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line) && line != "END";)
      args.push_back(line.substr(4));  // "ARG:"
    ASSERT_GE(args.size(), options.size() + 2) << command;
    // The common arguments first, then the query's, then the end of the options and the address.
    EXPECT_EQ(args.front(), "--ignore-config") << command;
    EXPECT_EQ(std::vector<std::string>(args.end() - static_cast<long>(options.size()) - 2,
                                       args.end() - 2),
              options)
        << command;
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), url);
    EXPECT_EQ(answer["title"], "P") << command;

    const std::pair<const char*, const char*> failures[] = {
        {"script:err WARNING: slow;err ERROR: [generic] HTTP Error 404;exit 1",
         "ERROR: [generic] HTTP Error 404"},
        {"script:err nothing useful;exit 2", "영상 정보를 가져오지 못했습니다."},
        {"script:out {\"title\": ", "정보 해석 실패: "},
    };
    for (const auto& [script, error] : failures) {
      auto [failed_ok, message] = call(app, command, Json{{"url", script}});
      EXPECT_FALSE(failed_ok) << command << " " << script;
      EXPECT_TRUE(message.get<std::string>().starts_with(error)) << command << ": " << message;
    }
  }
}

// The page words the target button for the session before the first grab; either mark of a
// Wayland session is enough.
TEST(Dispatch, SessionTypeFollowsTheSessionsMarks) {
  TestApp app(fake_resources("session"));
  struct Case {
    const char* socket;
    const char* type;
    const char* expected;
  };
  for (const Case& c :
       {Case{nullptr, nullptr, "x11"}, Case{"", "x11", "x11"},
        Case{"wayland-0", nullptr, "wayland"}, Case{nullptr, "wayland", "wayland"}}) {
    for (auto [name, value] :
         {std::pair{"WAYLAND_DISPLAY", c.socket}, std::pair{"XDG_SESSION_TYPE", c.type}}) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    auto [ok, value] = call(app, "session_type", Json::object());
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, c.expected) << (c.socket ? c.socket : "-") << ' ' << (c.type ? c.type : "-");
  }
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
}

TEST(Dispatch, SlowQueriesDoNotHoldBackOtherCalls) {
  TestApp app(fake_resources("slow"));
  const fs::path gate = fake_resources("slow-gate") / "open";
  auto slow = std::make_shared<Answers>();
  for (int i = 0; i < 32; ++i) {
    auto r = request("get_video_info",
                     Json{{"url", "script:waitfile " + gate.string() + ";out {}"}}, slow);
    ASSERT_TRUE(dispatch(app, r));
  }
  // All 32 engines wait for the gate; a 33rd call still gets its answer.
  auto [ok, info] = call(app, "engine_info", Json::object());
  EXPECT_TRUE(ok);
  EXPECT_EQ(info["ytdlp_version"], "2023.03.04");
  {
    std::lock_guard lock(slow->mutex);
    EXPECT_TRUE(slow->got.empty());
  }
  std::ofstream(gate) << "";
  std::unique_lock lock(slow->mutex);
  ASSERT_TRUE(slow->changed.wait_for(lock, std::chrono::seconds(60),
                                     [&] { return slow->got.size() == 32; }));
  for (const auto& [answered_ok, value] : slow->got) EXPECT_TRUE(answered_ok) << value;
}

TEST(Dispatch, StartDownloadAnswersOnceThenReportsThroughEvents) {
  TestApp app(fake_resources("start"));
  Json options = {{"id", "d1"},         {"url", "script:out PROG|1|1|NA|NA|NA"},
                  {"output_dir", ""},   {"mode", "video"},
                  {"quality", "best"},  {"format", "mp4"},
                  {"subtitles", false}, {"embed_thumbnail", false},
                  {"playlist", false}};
  auto [ok, value] = call(app, "start_download", Json{{"options", options}});
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, nullptr);
  auto events = app.job_events("d1");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["success"], true);
}

// Pause ends the job as cancel does, and its one end says paused; a cancel after it, or a second
// pause, finds nothing; the next run of the same id ends as itself.
TEST(Dispatch, PauseEndsTheJobWithThePausedMark) {
  TestApp app(fake_resources("pause"));
  auto start = [&](const std::string& script) {
    Json options = {{"id", "p1"},         {"url", "script:" + script}, {"output_dir", ""},
                    {"mode", "video"},    {"quality", "best"},         {"format", "mp4"},
                    {"subtitles", false}, {"embed_thumbnail", false},  {"playlist", false}};
    ASSERT_TRUE(call(app, "start_download", Json{{"options", options}}).first);
  };
  start("out PROG|1|10|NA|NA|NA;sleep 60000;exit 0");
  ASSERT_TRUE(app.wait_until([](const std::vector<Event>& e) { return !e.empty(); }));
  EXPECT_TRUE(call(app, "pause_download", R"({"id":"p1"})"_json).first);
  EXPECT_TRUE(call(app, "pause_download", R"({"id":"p1"})"_json).first);
  EXPECT_TRUE(call(app, "cancel_download", R"({"id":"p1"})"_json).first);
  auto events = app.job_events("p1");
  EXPECT_EQ(app.done_count("p1"), 1u);
  EXPECT_EQ(events.back().payload["error"], "__paused__");
  EXPECT_TRUE(eventually([] { return leftovers(FAKE_ENGINE).running.empty(); }));
  // Resumed and cancelled, the same id's end is a cancel's.
  start("out PROG|2|10|NA|NA|NA;sleep 60000;exit 0");
  ASSERT_TRUE(app.wait_until([](const std::vector<Event>& e) { return e.size() >= 3; }));
  EXPECT_TRUE(call(app, "cancel_download", R"({"id":"p1"})"_json).first);
  ASSERT_TRUE(app.wait_until([](const std::vector<Event>& e) {
    return std::ranges::count_if(e, [](const Event& x) { return x.name == "dl:done"; }) == 2;
  }));
  EXPECT_EQ(app.all_events().back().payload["error"], "__cancelled__");
}

// The page's look is kept for the next start's first frame: a key left out keeps its value, null
// clears it, anything else is refused and changes nothing; a damaged or foreign file reads as
// nothing told.
TEST(Dispatch, PageLookIsKeptForTheNextStart) {
  const fs::path file = fake_resources("look") / "data" / "window.json";
  {
    TestApp app(fake_resources("look-app"));
    app.state().manage(std::make_shared<PageLookStore>(file));
    struct Case {
      const char* args;
      bool ok;
      PageLook after;
    };
    const Case cases[] = {
        {R"({"theme":"dark","language":"pt"})", true, {"dark", "pt"}},
        {R"({"language":"zh-Hant"})", true, {"dark", "zh-Hant"}},
        {R"({"theme":"sepia"})", false, {"dark", "zh-Hant"}},
        {R"({"theme":true})", false, {"dark", "zh-Hant"}},
        {R"({"language":"../x"})", false, {"dark", "zh-Hant"}},
        {R"({"language":"de-"})", false, {"dark", "zh-Hant"}},
        {R"([1])", false, {"dark", "zh-Hant"}},
        {R"({"theme":null})", true, {"", "zh-Hant"}},
        {R"({"theme":"light"})", true, {"light", "zh-Hant"}},
    };
    for (const auto& c : cases) {
      auto [ok, value] = call(app, "page_look", Json::parse(c.args));
      EXPECT_EQ(ok, c.ok) << c.args << " " << value;
      if (ok) {
        EXPECT_EQ(value, nullptr);
      }
      EXPECT_EQ(app.state().get<PageLookStore>().look(), c.after) << c.args;
    }
  }
  EXPECT_EQ(PageLookStore(file).look(), (PageLook{"light", "zh-Hant"}));
  for (const char* damaged : {"{\"theme\":", "{\"theme\":\"blue\"}", "[[[[", ""}) {
    std::ofstream(file, std::ios::trunc) << damaged;
    EXPECT_EQ(PageLookStore(file).look(), PageLook{}) << damaged;
  }
  std::ofstream(file, std::ios::trunc) << R"({"theme":"dark",)" << std::string(5000, ' ') << "}";
  EXPECT_EQ(PageLookStore(file).look(), PageLook{}) << "a file larger than any look";
}

// The ladder of zoom steps: one rung at a time, from between two rungs to the nearer one in that
// direction, never past either end; anything out of range or not a number is brought back.
TEST(Zoom, StepsClimbTheLadderAndStopAtItsEnds) {
  struct Case {
    double now;
    ZoomStep step;
    double after;
  };
  const Case cases[] = {
      {1.0, ZoomStep::in, 1.1},    {1.1, ZoomStep::in, 1.25},         {2.5, ZoomStep::in, 3.0},
      {3.0, ZoomStep::in, 3.0},    {1.0, ZoomStep::out, 0.9},         {0.67, ZoomStep::out, 0.5},
      {0.5, ZoomStep::out, 0.5},   {1.3, ZoomStep::in, 1.5},          {1.3, ZoomStep::out, 1.25},
      {1.2499, ZoomStep::in, 1.5}, {2.0, ZoomStep::reset, 1.0},       {9.0, ZoomStep::out, 2.5},
      {0.1, ZoomStep::in, 0.67},   {std::nan(""), ZoomStep::in, 1.1},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(zoom_after(c.now, c.step), c.after)
        << c.now << " " << static_cast<int>(c.step);
  EXPECT_EQ(zoom_step_named("in"), ZoomStep::in);
  EXPECT_EQ(zoom_step_named("reset"), ZoomStep::reset);
  EXPECT_EQ(zoom_step_named("IN"), std::nullopt);
  EXPECT_EQ(zoom_step_named(""), std::nullopt);
}

// The zoom command moves the window and keeps the factor beside the page's look, which it leaves
// alone; the next start reads it back, a kept value out of range at the nearer end and anything
// else as the normal size. A wrong step changes nothing.
TEST(Dispatch, ZoomIsAppliedAndKeptForTheNextStart) {
  const fs::path file = fake_resources("zoom") / "data" / "window.json";
  {
    TestApp app(fake_resources("zoom-app"));
    app.state().manage(std::make_shared<PageLookStore>(file));
    ASSERT_TRUE(call(app, "page_look", Json::parse(R"({"theme":"dark","language":"ar"})")).first);
    for (const char* step : {"in", "in", "in", "out"}) {
      auto [ok, value] = call(app, "zoom", Json{{"step", step}});
      EXPECT_TRUE(ok) << value;
    }
    EXPECT_EQ(app.zooms(), (std::vector<double>{1.1, 1.25, 1.5, 1.25}));
    for (const char* args : {R"({"step":"bigger"})", R"({"step":2})", R"({})", R"([1])"}) {
      auto [ok, value] = call(app, "zoom", Json::parse(args));
      EXPECT_FALSE(ok) << args;
      EXPECT_TRUE(value.get<std::string>().starts_with("Invalid arguments for command 'zoom'"))
          << value;
    }
    EXPECT_EQ(app.zooms().size(), 4u);
    // The page telling its look again keeps the zoom.
    ASSERT_TRUE(call(app, "page_look", Json::parse(R"({"theme":"light"})")).first);
  }
  PageLookStore kept(file);
  EXPECT_DOUBLE_EQ(kept.zoom(), 1.25);
  EXPECT_EQ(kept.look(), (PageLook{"light", "ar"}));

  struct Stored {
    const char* text;
    double zoom;
  };
  const Stored stored[] = {
      {R"({"theme":"dark","language":"en","zoom":2})", 2.0},
      {R"({"zoom":9})", 3.0},
      {R"({"zoom":-1})", 0.5},
      {R"({"zoom":1e999})", 1.0},
      {R"({"zoom":"1.5"})", 1.0},
      {R"({"zoom":null})", 1.0},
      {R"({"theme":"blue","zoom":1.5})", 1.5},
      {R"([1.5])", 1.0},
      {R"({"zoom":)", 1.0},
  };
  for (const auto& s : stored) {
    std::ofstream(file, std::ios::trunc) << s.text;
    EXPECT_DOUBLE_EQ(PageLookStore(file).zoom(), s.zoom) << s.text;
  }
}

}  // namespace
}  // namespace tolvane::app

namespace tolvane::app {
namespace {

// A kept list written as a file, read back by the list the commands use.
std::shared_ptr<engine::DownloadList> kept_list(const fs::path& dir, const Json& records) {
  std::ofstream(dir / "downloads.json") << Json{{"version", 1}, {"downloads", records}}.dump();
  return std::make_shared<engine::DownloadList>(dir / "downloads.json", false);
}

Json kept(const std::string& id, const std::string& state, const fs::path& file,
          const fs::path& folder) {
  return Json{{"id", id},
              {"state", state},
              {"file", file.string()},
              {"options", {{"url", "https://example.org/" + id}, {"output_dir", folder.string()}}}};
}

// Open hands the system only a completed card's file that is still there, inside the card's save
// folder once every link is resolved, with an extension a download writes; the page names the
// card, never the file. Everything else is refused with its reason, and nothing is opened.
TEST(Dispatch, OpenDownloadOpensOnlyACompletedCardsOwnFile) {
  const fs::path root = fake_resources("open");
  const fs::path save = root / "영상 save";
  const fs::path out = root / "elsewhere";
  for (const fs::path& dir : {save / "Playlist", out, save / "folder.mp4", root / "영상 save-2"})
    fs::create_directories(dir);
  for (const fs::path& file : {save / "clip.mp4", save / "Playlist" / "item.WEBM", save / "run.sh",
                               out / "other.mp4", root / "영상 save-2" / "b.mp3"})
    std::ofstream(file) << "x";
  fs::create_symlink(out / "other.mp4", save / "leads-out.mp4");
  fs::create_symlink(save / "run.sh", save / "script.mp4");
  fs::create_symlink(save / "clip.mp4", save / "same.mkv");
  fs::create_symlink(save, root / "linked save");

  struct Case {
    const char* id;
    Json record;
    std::string error;  // empty: opened
    fs::path opened{};
  };
  const std::vector<Case> cases = {
      {"ok", kept("ok", "completed", save / "clip.mp4", save), "", save / "clip.mp4"},
      {"playlist", kept("playlist", "completed", save / "Playlist" / "item.WEBM", save), "",
       save / "Playlist" / "item.WEBM"},
      // a link inside the folder to a file inside it: the file itself is opened
      {"inner-link", kept("inner-link", "completed", save / "same.mkv", save), "",
       save / "clip.mp4"},
      // the save folder reached through a link
      {"folder-link",
       kept("folder-link", "completed", root / "linked save" / "clip.mp4", root / "linked save"),
       "", save / "clip.mp4"},
      {"outside", kept("outside", "completed", out / "other.mp4", save),
       "The file '" + (out / "other.mp4").string() +
           "' is not inside this download's save "
           "folder '" +
           save.string() + "', so it is not opened."},
      {"dots", kept("dots", "completed", save / ".." / "elsewhere" / "other.mp4", save),
       "The file '" + (save / ".." / "elsewhere" / "other.mp4").string() +
           "' is not inside this download's save folder '" + save.string() +
           "', so it is not opened."},
      {"sibling", kept("sibling", "completed", root / "영상 save-2" / "b.mp3", save),
       "The file '" + (root / "영상 save-2" / "b.mp3").string() +
           "' is not inside this download's save folder '" + save.string() +
           "', so it is not opened."},
      {"leads-out", kept("leads-out", "completed", save / "leads-out.mp4", save),
       "The file '" + (save / "leads-out.mp4").string() +
           "' is not inside this download's save folder '" + save.string() +
           "', so it is not opened."},
      {"relative", kept("relative", "completed", "clip.mp4", save),
       "The file 'clip.mp4' is not inside this download's save folder '" + save.string() +
           "', so it is not opened."},
      {"relative-folder", kept("relative-folder", "completed", save / "clip.mp4", "영상 save"),
       "The file '" + (save / "clip.mp4").string() +
           "' is not inside this download's save folder '영상 save', so it is not opened."},
      {"script", kept("script", "completed", save / "run.sh", save),
       "Only the media files a download writes are opened; 'run.sh' is not one."},
      {"disguised", kept("disguised", "completed", save / "script.mp4", save),
       "Only the media files a download writes are opened; 'run.sh' is not one."},
      {"folder", kept("folder", "completed", save / "folder.mp4", save),
       "'" + (save / "folder.mp4").string() + "' is not a file."},
      {"gone", kept("gone", "completed", save / "gone.mp4", save),
       "The file '" + (save / "gone.mp4").string() + "' is no longer there."},
      {"no-file", kept("no-file", "completed", "", save),
       "This download does not say which file it wrote."},
      {"failed", kept("failed", "failed", save / "clip.mp4", save),
       "Only a completed download can be opened."},
      {"interrupted", kept("interrupted", "interrupted", save / "clip.mp4", save),
       "Only a completed download can be opened."},
      {"odd", Json{{"id", "odd"}, {"state", "completed"}, {"file", 5}, {"options", "x"}},
       "This download does not say which file it wrote."},
      {"unknown", nullptr, "This download is not in the list."},
  };
  Json records = Json::array();
  for (const auto& c : cases)
    if (!c.record.is_null()) records.push_back(c.record);

  TestApp app(fake_resources("open-app"));
  auto [before, told] = call(app, "open_download", Json{{"id", "ok"}});
  EXPECT_EQ(told, "This application keeps no list of downloads.");
  app.state().manage(kept_list(root, records));
  for (const auto& c : cases) {
    const auto opened_before = app.opened().size();
    auto [ok, value] = call(app, "open_download", Json{{"id", c.id}});
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << c.id << ": " << value;
      EXPECT_EQ(value, nullptr);
      ASSERT_EQ(app.opened().size(), opened_before + 1) << c.id;
      EXPECT_EQ(app.opened().back(), c.opened.string()) << c.id;
    } else {
      EXPECT_FALSE(ok) << c.id;
      EXPECT_EQ(value, c.error) << c.id;
      EXPECT_EQ(app.opened().size(), opened_before) << c.id << " opened something";
    }
  }
}

// The extensions a download writes, in any letter case; nothing else, and nothing that merely
// ends in one.
TEST(Downloaded, ExtensionsADownloadWrites) {
  for (const char* yes : {".mp4", ".MKV", ".webm", ".mov", ".mka", ".mp3", ".m4a", ".opus", ".ogg",
                          ".flac", ".wav", ".Mp4"})
    EXPECT_TRUE(engine::download_extension(yes)) << yes;
  for (const char* no : {"", ".", "mp4", ".exe", ".desktop", ".sh", ".html", ".lnk", ".mp4.exe",
                         ".vtt", ".webp", ".part", ".mp", ".mp44"})
    EXPECT_FALSE(engine::download_extension(no)) << no;
}

// "Was this video downloaded?": the newest completed download of the same extractor and id whose
// file is still there; else the newest, marked gone; a playlist download, another video, a card
// not completed or another site's video of the same id never answer.
TEST(Dispatch, FindDownloadedAnswersTheNewestCompletedCopyThatIsStillThere) {
  const fs::path root = fake_resources("find");
  std::ofstream(root / "old.mp4") << "x";
  std::ofstream(root / "list.mp4") << "x";
  auto video = [&](const std::string& id, const std::string& state, const std::string& file,
                   Json extra = Json::object()) {
    Json r = kept(id, state, root / file, root);
    r["extractor"] = "Generic";
    r["video_id"] = "clip";
    r["added"] = 100;
    r.update(extra);
    return r;
  };
  const Json records = Json::array({
      video("older", "completed", "old.mp4", {{"finished", 1700000000}}),
      video("newer-gone", "completed", "gone.mp4", {{"finished", 1800000000}}),
      video("failed", "failed", "old.mp4"),
      video("other-site", "completed", "old.mp4", {{"extractor", "Youtube"}}),
      video("list", "completed", "list.mp4",
            {{"options", {{"output_dir", root.string()}, {"playlist", true}}}}),
      video("only-gone", "completed", "gone2.mp4", {{"video_id", "lost"}}),
  });
  TestApp app(fake_resources("find-app"));
  app.state().manage(kept_list(root, records));
  struct Case {
    const char* extractor;
    const char* id;
    Json answer;
  };
  const Case cases[] = {
      {"Generic",
       "clip",
       {{"id", "older"},
        {"date", 1700000000},
        {"file", (root / "old.mp4").string()},
        {"exists", true}}},
      // a record kept before the end was noted tells when it started
      {"Generic",
       "lost",
       {{"id", "only-gone"},
        {"date", 100},
        {"file", (root / "gone2.mp4").string()},
        {"exists", false}}},
      {"Youtube",
       "clip",
       {{"id", "other-site"},
        {"date", 100},
        {"file", (root / "old.mp4").string()},
        {"exists", true}}},
      {"Generic", "never", nullptr},
      {"generic", "clip", nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    auto [ok, value] = call(app, "find_downloaded", Json{{"extractor", c.extractor}, {"id", c.id}});
    EXPECT_TRUE(ok) << value;
    EXPECT_EQ(value, c.answer) << c.extractor << " " << c.id;
  }
}

// The page's interface document lists exactly the table's commands, each where it runs: a command
// added, removed or moved to the pool without the document fails here.
TEST(Dispatch, TheDocumentListsTheCommandTable) {
  std::ifstream doc(DOCS_DIR "/shell-interface.md");
  ASSERT_TRUE(doc) << DOCS_DIR "/shell-interface.md";
  std::multimap<std::string, std::string> listed;  // a name listed twice shows as a difference
  bool inside = false;                             // from "## Commands" to the next heading
  for (std::string line; std::getline(doc, line);) {
    if (line.starts_with("#")) inside = line == "## Commands";
    if (!inside || !line.starts_with("| `")) continue;
    const std::size_t name_end = line.find('`', 3);
    const std::size_t cell = line.find('|', name_end);
    const std::size_t cell_end = line.find('|', cell + 1);
    ASSERT_NE(cell_end, std::string::npos) << line;
    std::string where = line.substr(cell + 1, cell_end - cell - 1);
    where = where.substr(where.find_first_not_of(' '));
    where.erase(where.find_last_not_of(' ') + 1);
    listed.emplace(line.substr(3, name_end - 3), where);
  }
  std::multimap<std::string, std::string> table;
  for (const Command& command : commands())
    table.emplace(command.name, command.runs_on == RunsOn::ui ? "UI thread" : "worker");
  EXPECT_EQ(listed, table);
}

}  // namespace
}  // namespace tolvane::app
