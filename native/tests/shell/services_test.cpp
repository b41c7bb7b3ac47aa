#include "shell/services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "shell/crash_limit.h"

namespace {

using tolvane::Json;
using namespace tolvane::shell;
namespace fs = std::filesystem;

// Writes down each system call as one line and gives the answers it is told to.
class RecordingBackend final : public ServiceBackend {
 public:
  // Grows for as long as the backend lives. A test that reuses one backend finds the calls of its
  // earlier runs here too.
  std::vector<std::string> calls;
  // A default-constructed expected holds success, so the openers succeed unless a test assigns
  // std::unexpected.
  std::expected<void, std::string> opened;
  // Three states matter: a JSON value is the user's choice, a JSON null is a cancelled dialog, and
  // an empty optional is a dialog that could not be shown.
  std::optional<Json> picked = Json("/picked");
  bool pressed = true;
  bool active = false;

  // The query is logged before it is answered, so an unknown one such as is_haunted still leaves a
  // line although it ends in an error.
  std::optional<Json> window_query(std::string_view query) override {
    calls.push_back("window " + std::string(query));
    if (query == "title") return Json("Tolvane");
    return std::nullopt;
  }
  void file_dialog(const FileDialogRequest& r, Picked done) override {
    // An unset title or start shows as "-", while an empty string would leave nothing after the
    // equals sign. The case with an empty defaultPath expects "start=-", so it proves that the
    // empty path arrives as unset.
    calls.push_back(std::string(r.save ? "save" : "open") + (r.directory ? " directory" : "") +
                    (r.multiple ? " multiple" : "") + " title=" + r.title.value_or("-") +
                    " start=" + r.default_path.value_or("-"));
    done(picked);
  }
  void message_box(const MessageRequest& r, std::move_only_function<void(bool)> done) override {
    // Both tables are indexed by the enum's numeric value, so their order must follow the
    // enumerators, and a new enumerator needs its name added here.
    static constexpr const char* icons[] = {"info", "question", "warning", "error"};
    static constexpr const char* buttons[] = {"ok", "yes_no", "ok_cancel"};
    calls.push_back(std::string("message ") + icons[int(r.icon)] + " " + buttons[int(r.buttons)] +
                    " " + r.text + " title=" + r.title.value_or("-"));
    done(pressed);
  }
  void open_url(const std::string& url, Opened done) override {
    calls.push_back("open_url " + url);
    done(opened);
  }
  void open_folder(const std::string& path, Opened done) override {
    calls.push_back("open_folder " + path);
    done(opened);
  }
  void open_file(const std::string& path, Opened done) override {
    calls.push_back("open_file " + path);
    done(opened);
  }
  void reveal(const std::string& path, Opened done) override {
    calls.push_back("reveal " + path);
    done(opened);
  }
  std::optional<std::string> user_folder(std::string_view which) override {
    calls.push_back("user_folder " + std::string(which));
    // Plays a folder the system does not have. It differs from "cache" in the table, which is
    // refused before this method is reached and so leaves no call.
    if (which == "video") return std::nullopt;
    return "/folders/" + std::string(which);
  }
  bool window_active() override { return active; }
  void notify(const std::string& title, const std::string& body,
              std::move_only_function<void(bool)> done) override {
    calls.push_back("notify " + title + " / " + body);
    done(true);
  }
};

// Without answered, a service that never replied would look like one that failed, because ok
// starts out false.
struct Outcome {
  std::string calls;  // the system calls made, one per line
  bool answered = false;
  bool ok = false;
  Json value;
};

// The callback writes into the local out by reference, so the answer has to arrive before run
// returns. It does with RecordingBackend, which calls every done inside the call itself; a backend
// answering later would write to an object that is gone.
Outcome run(RecordingBackend& backend, std::string_view service, const Json& args) {
  Outcome out;
  run_service(backend, service, args, Answer([&out](bool ok, Json value) {
                out.answered = true;
                out.ok = ok;
                out.value = std::move(value);
              }));
  // Each call ends in a newline, so an empty string means that nothing was asked of the system.
  for (const auto& call : backend.calls) out.calls += call + "\n";
  return out;
}

// A folder of its own with a file and a folder named outside ASCII, gone when the test ends.
class ShellServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name keeps the tests of this fixture apart. The same folder name can come up again
    // in a later run, so leftovers are removed before anything is created.
    root_ =
        fs::temp_directory_path() /
        ("tolvane-services-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // Creates root_ and the folder inside it in one step. This must come before the file, because
    // ofstream does not create missing directories.
    fs::create_directories(tolvane::platform::path_from_utf8(folder()));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // test body starts.
    std::ofstream(tolvane::platform::path_from_utf8(file())) << "x";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Goes through the UTF-8 helpers because on Windows a path built from a plain char string is
  // read in the system's code page, which would garble this name.
  [[nodiscard]] std::string folder() const {
    return tolvane::platform::path_to_utf8(root_ / tolvane::platform::path_from_utf8("영상 😀"));
  }
  [[nodiscard]] std::string file() const { return folder() + "/clip.mp4"; }
  [[nodiscard]] std::string missing() const { return folder() + "/gone.mp4"; }

  // {folder}, {file} and {missing} in text become this test's paths.
  [[nodiscard]] std::string fill(std::string text) const {
    // The search restarts from the beginning after each replacement, so a value must never contain
    // its own mark or the loop would not end. With this, "reveal {file}\n" becomes "reveal ", the
    // full path of clip.mp4 and a newline.
    for (auto [mark, value] :
         {std::pair{"{folder}", folder()}, {"{file}", file()}, {"{missing}", missing()}})
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, std::string_view(mark).size(), value);
    return text;
  }
  // Walks objects and arrays recursively and replaces only string values; object keys stay as they
  // are, and numbers, booleans and null come back unchanged.
  [[nodiscard]] Json fill(const Json& value) const {
    if (value.is_string()) return fill(value.get<std::string>());
    if (!value.is_object() && !value.is_array()) return value;
    Json out = value;
    for (auto& item : out) item = fill(item);
    return out;
  }

  fs::path root_;
};

struct Case {
  const char* service;
  // Empty braces give a JSON null, not an empty object, so those rows also show how a service
  // copes with no arguments at all.
  Json args;
  std::string calls;  // the system calls expected, one per line
  bool ok;
  Json answer;  // the value, or the error text
};

// An empty calls field in a refused row proves that the check came before the system was touched.
// The rows for the video folder and the is_haunted query fail the other way round: the call is
// made and the backend has no answer.
TEST_F(ShellServices, RoutesReadsArgumentsAndAppliesTheOpenerRules) {
  const std::vector<Case> cases = {
      // opener: addresses
      {"opener.open_url",
       {{"url", "https://example.org/a"}},
       "open_url https://example.org/a\n",
       true,
       nullptr},
      {"opener.open_url",
       {{"url", "mailto:someone@example.org"}},
       "open_url mailto:someone@example.org\n",
       true,
       nullptr},
      {"opener.open_url",
       {{"url", "file:///bin/sh"}},
       "",
       false,
       "The opener does not open 'file:///bin/sh': only mailto:, tel:, http:// and https:// "
       "addresses are allowed."},
      {"opener.open_url",
       {{"url", "HTTPS://example.org"}},
       "",
       false,
       "The opener does not open 'HTTPS://example.org': only mailto:, tel:, http:// and https:// "
       "addresses are allowed."},
      {"opener.open_url",
       {{"url", 7}},
       "",
       false,
       "Invalid arguments for the shell service 'opener.open_url': the key 'url' must be a "
       "string."},
      // opener: folders, only existing ones given by an absolute path
      {"opener.open_path", {{"path", "{folder}"}}, "open_folder {folder}\n", true, nullptr},
      {"opener.open_path",
       {{"path", "{file}"}},
       "",
       false,
       "Only an existing folder can be opened: '{file}'."},
      {"opener.open_path",
       {{"path", "{missing}"}},
       "",
       false,
       "Only an existing folder can be opened: '{missing}'."},
      {"opener.open_path",
       {{"path", "."}},
       "",
       false,
       "Only an existing folder can be opened: '.'."},
      {"opener.open_path", {{"path", ""}}, "", false, "Only an existing folder can be opened: ''."},
      {"opener.open_path",
       {},
       "",
       false,
       "Invalid arguments for the shell service 'opener.open_path': the key 'path' must be a "
       "string."},
      // opener: revealing an existing item given by an absolute path
      {"opener.reveal_item", {{"path", "{file}"}}, "reveal {file}\n", true, nullptr},
      {"opener.reveal_item", {{"path", "{folder}"}}, "reveal {folder}\n", true, nullptr},
      {"opener.reveal_item",
       {{"path", "{missing}"}},
       "",
       false,
       "There is nothing to show at '{missing}'."},
      {"opener.reveal_item", {{"path", "."}}, "", false, "There is nothing to show at '.'."},
      {"opener.reveal_item",
       {{"path", nullptr}},
       "",
       false,
       "Invalid arguments for the shell service 'opener.reveal_item': the key 'path' must be a "
       "string."},
#ifdef _WIN32
      // Read against the current drive or the drive's current folder: not absolute.
      {"opener.open_path",
       {{"path", "\\Windows"}},
       "",
       false,
       "Only an existing folder can be opened: '\\Windows'."},
      {"opener.reveal_item",
       {{"path", "C:Windows"}},
       "",
       false,
       "There is nothing to show at 'C:Windows'."},
#endif
      // named folders
      {"path.dir", {{"dir", "download"}}, "user_folder download\n", true, "/folders/download"},
      {"path.dir",
       {{"dir", "video"}},
       "user_folder video\n",
       false,
       "The folder 'video' is not known on this system."},
      {"path.dir",
       {{"dir", "cache"}},
       "",
       false,
       "The folder 'cache' is not known on this system."},
      {"path.dir",
       {{"dir", true}},
       "",
       false,
       "Invalid arguments for the shell service 'path.dir'."},
      // dialogs
      {"dialog.open",
       {{"directory", true}, {"title", "Save to"}, {"defaultPath", "{folder}"}},
       "open directory title=Save to start={folder}\n",
       true,
       "/picked"},
      {"dialog.open",
       {{"multiple", true}, {"defaultPath", ""}},
       "open multiple title=- start=-\n",
       true,
       "/picked"},
      {"dialog.save",
       {{"multiple", true}, {"directory", true}, {"defaultPath", "{file}"}},
       "save title=- start={file}\n",
       true,
       "/picked"},
      {"dialog.message",
       {{"text", "Done"}, {"kind", "warning"}},
       "message warning ok Done title=-\n",
       true,
       nullptr},
      {"dialog.ask",
       {{"text", "Stop?"}, {"title", "Tolvane"}},
       "message question yes_no Stop? title=Tolvane\n",
       true,
       true},
      {"dialog.confirm",
       {{"text", "Go?"}, {"kind", "error"}},
       "message error ok_cancel Go? title=-\n",
       true,
       true},
      {"dialog.message",
       {{"text", 1}},
       "",
       false,
       "Invalid arguments for the shell service 'dialog.message': the key 'text' must be a "
       "string."},
      // notifications
      {"notification.notify",
       {{"title", "Done"}, {"body", "clip.mp4"}},
       "notify Done / clip.mp4\n",
       true,
       true},
      {"notification.notify",
       {{"title", "Done"}},
       "",
       false,
       "Invalid arguments for the shell service 'notification.notify'."},
      // window queries and unknown names
      {"window.title", {}, "window title\n", true, "Tolvane"},
      {"window.is_haunted",
       {},
       "window is_haunted\n",
       false,
       "The window query 'is_haunted' is not available."},
      {"opener.open_with",
       {{"path", "{file}"}},
       "",
       false,
       "The shell service 'opener.open_with' is not available."},
      {"dialog.prompt",
       {{"text", "x"}},
       "",
       false,
       "The shell service 'dialog.prompt' is not available."},
      {"clipboard.read", {}, "", false, "The shell service 'clipboard.read' is not available."},
  };
  for (const auto& c : cases) {
    // A fresh backend for each row keeps its log down to that row's calls.
    RecordingBackend backend;
    const Outcome out = run(backend, c.service, fill(c.args));
    // All rows share the same assertion lines, so the label is what tells which one failed.
    const std::string label = std::string(c.service) + " " + fill(c.args).dump();
    EXPECT_EQ(out.calls, fill(c.calls)) << label;
    EXPECT_TRUE(out.answered) << label;
    EXPECT_EQ(out.ok, c.ok) << label;
    EXPECT_EQ(out.value, fill(c.answer)) << label;
  }
}

// Covers how the backend's answers are turned into results: failures become error texts, while a
// cancelled dialog or a declined question is a successful answer.
TEST_F(ShellServices, TellsWhatTheSystemAnswered) {
  RecordingBackend backend;
  backend.opened = std::unexpected("no handler");
  // The folder and file must really exist here, otherwise the services would refuse them first and
  // the backend's error would never be seen.
  for (auto [service, args] : {std::pair{"opener.open_url", Json{{"url", "https://example.org"}}},
                               {"opener.open_path", Json{{"path", folder()}}},
                               {"opener.reveal_item", Json{{"path", file()}}}}) {
    const Outcome out = run(backend, service, args);
    EXPECT_FALSE(out.ok) << service;
    EXPECT_EQ(out.value, "The opener failed: no handler") << service;
  }

  backend.picked = std::nullopt;
  Outcome out = run(backend, "dialog.open", Json::object());
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, "The file dialog cannot be shown.");

  // Assigning nullptr fills the optional with a JSON null, unlike the nullopt above, so the result
  // is ok with a null value instead of an error.
  backend.picked = nullptr;  // cancelled
  out = run(backend, "dialog.save", Json::object());
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, nullptr);

  backend.pressed = false;
  out = run(backend, "dialog.ask", Json{{"text", "Stop?"}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, false);
}

// While the window is the active one the page is in view: no notification, and none is asked of
// the system.
TEST_F(ShellServices, NotifiesOnlyWhileTheWindowIsNotActive) {
  RecordingBackend backend;
  backend.active = true;
  const Outcome out = run(backend, "notification.notify", Json{{"title", "Done"}, {"body", "x"}});
  EXPECT_TRUE(out.ok);
  // False tells the page that no notification was shown; it is a normal answer, not an error. The
  // backend does not log window_active, so the empty call list below speaks for notify alone.
  EXPECT_EQ(out.value, false);
  EXPECT_EQ(out.calls, "");
}

// open_followed_link takes no callback, so the log is the only evidence. Comparing the whole list
// shows that the allowed address was tried once and that the other two never reached the system.
TEST_F(ShellServices, FollowedLinksOpenOnlyWhatTheOpenerAllows) {
  RecordingBackend backend;
  backend.opened = std::unexpected("no browser");  // nobody is told
  open_followed_link(backend, "https://example.org/page");
  open_followed_link(backend, "javascript:alert(1)");
  open_followed_link(backend, "file:///etc/passwd");
  EXPECT_EQ(backend.calls, std::vector<std::string>{"open_url https://example.org/page"});
}

// A page that dies is brought back, but not a third time within a minute; deaths spread wider
// apart never add up.
TEST(CrashLimit, StopsAtTheThirdDeathWithinAMinute) {
  using std::chrono::seconds;
  // at and reloads must have equal length, since each death yields one entry in got.
  struct Deaths {
    const char* name;
    std::vector<int> at;  // seconds since start, one death each
    std::vector<bool> reloads;
  };
  // The row 0, 30, 60 fixes the boundary: the death at 60 comes exactly a minute after the first,
  // which no longer counts. In the last row the death at 0 has long expired, so 3600 and 3601 are
  // the first two of a new burst and 3602 is refused.
  const Deaths cases[] = {
      {"three quick deaths", {0, 1, 2}, {true, true, false}},
      {"the third just outside the minute", {0, 30, 60}, {true, true, true}},
      {"slow deaths for ever", {0, 40, 80, 120, 160}, {true, true, true, true, true}},
      {"a burst after a quiet hour", {0, 3600, 3601, 3602}, {true, true, true, false}},
  };
  for (const auto& c : cases) {
    CrashLimit limit;
    // Times are computed from a fixed point, so the test never sleeps. Starting an hour past the
    // epoch keeps the first death away from the clock's zero value.
    const auto start = CrashLimit::Clock::time_point{} + std::chrono::hours(1);
    std::vector<bool> got;
    // The limit remembers earlier deaths between calls, so the times go in ascending order and
    // each case gets its own CrashLimit.
    for (int t : c.at) got.push_back(limit.may_reload(start + seconds(t)));
    EXPECT_EQ(got, c.reloads) << c.name;
  }
}

}  // namespace
