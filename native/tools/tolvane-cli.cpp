// tolvane-cli: the application's commands without a window, for scripting, debugging and tests.
// It runs the same command table, argument decoding and engine search as the application, and
// prints answers and events as JSON lines.
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/commands.h"
#include "base/json.h"
#include "base/worker_pool.h"
#include "engine/kept/download_list.h"
#include "engine/registry.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "shell/app.h"
#ifndef _WIN32
#include "platform/x11/clipboard_keeper.h"
#endif

namespace {

// Ctrl+C and termination requests, taken by one thread of our own: stop_number() blocks until one
// comes and gives its number (as SIGINT or SIGTERM).
#ifdef _WIN32
std::mutex stop_mutex;
std::condition_variable stop_arrived;
// A queue and not a flag, so that two requests arriving before stop_number() looks are both
// delivered.
std::deque<int> stops;

// Windows calls this on a thread of its own, hence the lock around the queue. Returning TRUE marks
// the event as handled, so that Ctrl+C doesn't go on to the default handler, which would end the
// process.
BOOL WINAPI on_console_event(DWORD type) {
  {
    std::lock_guard lock(stop_mutex);
    stops.push_back(type == CTRL_C_EVENT ? 2 : 15);
  }
  stop_arrived.notify_one();
  return TRUE;
}

void take_stop_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

int stop_number() {
  std::unique_lock lock(stop_mutex);
  stop_arrived.wait(lock, [] { return !stops.empty(); });
  const int number = stops.front();
  stops.pop_front();
  return number;
}
#else
// Filled by take_stop_signals(), which must run before stop_number() waits on it and before other
// threads start, as a new thread inherits the signal mask of its creator.
sigset_t stop_signals;

// Every other thread, and no engine (which starts with a clear mask), has them blocked.
void take_stop_signals() {
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

// The signals must already be blocked for sigwait() to collect them. A failed wait gives -1, which
// ends the loop of the signal thread in main.
int stop_number() {
  int signal = 0;
  return sigwait(&stop_signals, &signal) == 0 ? signal : -1;
}
#endif

using tolvane::dump_json;
using tolvane::Json;

constexpr const char* help_head = R"(Usage: tolvane-cli COMMAND [JSON-ARGS]
       tolvane-cli --help

Runs one of the application's commands without a window, through the same command table,
argument decoding and engine search as the application. JSON-ARGS is one JSON object (default
{}); a key given twice is refused.

Commands:
)";

constexpr const char* help_tail = R"(
Output: the answer as one line of JSON on standard output: the command's value on success, or its
error text as one JSON string on failure. For start_download every event of the job follows, one
per line, as {"event":"dl:progress","payload":{...}} (also dl:status), ending with dl:done; for
install_engines likewise engines:progress, ending with engines:done.

Exit status: 0 on success; 1 on a failed command, or when the download or install did not
succeed; 2 for a wrong command line. SIGINT or SIGTERM during a download cancels it through
cancel_download, and the job's dl:done is still printed (status 1); during an install they cancel
it through cancel_install, and engines:done is still printed (status 1); during any other command
they end the program.

The engine (yt-dlp) and ffmpeg are found as the application finds them: in the managed engines
folder ($XDG_DATA_HOME/tolvane/engines), in the resource folder
(<program folder>/../lib/tolvane) and its binaries/ folder, then in binaries/ beside this program,
beside this program, in the build's native/binaries/, and then in the folders of PATH.
)";

// What a command does here, without a window, where that differs from the window.
struct CompanionNote {
  std::string_view command;
  std::string_view note;
};

// Matched by name against the command table in help_text(), so an entry whose name isn't in that
// table is never shown.
constexpr CompanionNote companion_notes[] = {
    {"start_download", "here: runs one download and follows it to its end, kept in no list"},
    {"cancel_download", "here: has no job to cancel in a process of its own"},
    {"pause_download", "here: has no job to pause in a process of its own"},
    {"list_downloads", "here: as saved; this program's own downloads are not in it"},
    {"describe_download", "here: there is no list to change; does nothing"},
    {"forget_download", "here: refused, the window's list is only read"},
    {"open_download", "here: checks that the file may be opened, and opens nothing"},
    {"set_download_limit", "here: refused, there is no queue"},
    {"page_look", "here: checks the arguments and keeps nothing"},
    {"zoom", "here: there is no window; answers the factor one step from 100 %"},
    {"url_at_cursor",
     "here: on X11 the clipboard text it puts back is served by a copy of this program left in "
     "the background until another program takes it"},
    {"take_opened_link", "here: always null"},
    {"install_engines", "here: follows the install to its end"},
    {"cancel_install", "here: has no install to cancel in a process of its own"},
};

// Adds text in words to lines of at most `width` characters, the first continuing after what the
// line already holds, the others starting at `indent`.
void wrap(std::string& out, std::string_view text, std::size_t indent, std::size_t width) {
  // Without a newline rfind() gives npos, and adding 1 wraps it to 0, so the whole text counts as
  // the current line.
  std::size_t column = out.size() - (out.rfind('\n') + 1);
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // The extra 1 is the space before the word: at column 95 with width 100, a word of 4 still
    // fits and one of 5 moves to the next line. A word too long for any line is written whole,
    // since no break is made at the indent itself.
    if (column > indent && column + 1 + word.size() > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    } else {
      // Here column is at most indent, so the subtraction can't wrap. After "  zoom" column is 6,
      // and 16 spaces lead to 22. A name reaching past the indent takes the branch above and gets
      // a single space.
      out.append(indent - column, ' ');
      column = indent;
    }
    out += word;
    column += word.size();
  }
}

// The help, its list of commands taken from the command table.
std::string help_text() {
  constexpr std::size_t summary_column = 22, width = 100;
  std::string text = help_head;
  for (const auto& command : tolvane::app::commands()) {
    text += "  ";
    text += command.name;
    wrap(text, command.arguments, summary_column, width);
    text += '\n';
    // Follows a newline, so wrap() starts at column 0 and pads the summary to column 24, two
    // further in than the arguments.
    wrap(text, command.summary, summary_column + 2, width);
    for (const auto& [name, note] : companion_notes) {
      if (name != command.name) continue;
      text += '\n';
      wrap(text, "(" + std::string(note) + ")", summary_column + 2, width);
    }
    text += '\n';
  }
  return text + help_tail;
}

// Prints answers and events one line each, the answer of the command before any event.
class Printer {
 public:
  // The answer and the events held back so far are written under one lock, so no event from
  // another thread can get in between or overtake the queue.
  void answer(bool ok, const Json& value) {
    std::lock_guard lock(mutex_);
    write(dump_json(value));
    answered_ = true;
    ok_ = ok;
    while (!queued_.empty()) {
      write(queued_.front());
      queued_.pop_front();
    }
    changed_.notify_all();
  }

  void event(std::string_view name, const Json& payload) {
    Json line = Json::object();
    line["event"] = name;
    line["payload"] = payload;
    // Serialized before the lock is taken, so that other threads don't wait for it.
    std::string text = dump_json(line);
    std::lock_guard lock(mutex_);
    if (answered_) {
      write(text);
    } else {
      queued_.push_back(std::move(text));
    }
    // The end is noted even while its line is still queued, since a job may finish before the
    // command's answer arrives. Events of other jobs are printed but don't end the wait.
    if (name == "dl:done" && payload.is_object() && payload.value("id", Json()) == watched_id_) {
      done_success_ = payload.value("success", false);
      done_ = true;
    }
    if (name == "engines:done" && watching_install_ && payload.is_object()) {
      done_success_ = payload.value("ok", false);
      done_ = true;
    }
    changed_.notify_all();
  }

  // Call before the command is dispatched: event() compares ids only as events arrive, so a
  // dl:done that came earlier would not be recognized.
  void watch(std::string id) {
    std::lock_guard lock(mutex_);
    watched_id_ = std::move(id);
  }

  void watch_install() {
    std::lock_guard lock(mutex_);
    watching_install_ = true;
  }

  bool wait_for_answer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answered_; });
    return ok_;
  }

  // Waits for the answer as well as the end, so that the queued lines, the final event among them,
  // are written before main exits.
  bool wait_for_done() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answered_ && done_; });
    return done_success_;
  }

 private:
  // Called with mutex_ held, which keeps lines whole. The flush after each one lets a program
  // reading a pipe see events as they happen.
  static void write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  // Guards all the fields below and the order of lines on standard output, as answers and events
  // may come from different threads.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
  bool ok_ = false;
  std::deque<std::string> queued_;
  Json watched_id_;
  bool watching_install_ = false;
  bool done_ = false;
  bool done_success_ = false;
};

// Connects the commands to this program: the events they emit go to the printer, and the tasks
// they spawn run on the worker pool.
class CliApp final : public tolvane::shell::App {
 public:
  explicit CliApp(Printer& printer) : printer_(printer) {}
  void emit(std::string_view event, Json payload) override { printer_.event(event, payload); }
  void spawn(std::move_only_function<void()> task) override { pool_.post(std::move(task)); }
  [[nodiscard]] std::optional<std::filesystem::path> resource_dir() const override {
    return tolvane::platform::resource_dir();
  }

 private:
  // Not owned. The printer must outlive the app, so main declares it first.
  Printer& printer_;
  tolvane::WorkerPool pool_;
};

// _Exit() runs no destructors or exit handlers and need not flush streams, so both are flushed by
// hand first.
[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);  // worker and job threads may still run: do not tear anything down
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
#ifndef _WIN32
  // Tested before the ordinary handling, which would otherwise take this word for a command name
  // and dispatch it.
  if (argc == 2 && std::string_view(argv[1]) == tolvane::platform::x11::keep_clipboard_command)
    return tolvane::platform::x11::keep_clipboard();
#endif
  if (argc < 2 || argc > 3) {
    std::fputs(help_text().c_str(), stderr);
    return 2;
  }

  // Comes before the app and its pool are made, so that threads started later inherit the blocked
  // signals.
  take_stop_signals();

  Printer printer;
  CliApp app(printer);
  app.state().manage(std::make_shared<tolvane::engine::DownloadState>());

  const std::string command = argv[1];
  // The window's list, read only: this program's own downloads never go into it.
  if (command == "list_downloads" || command == "find_downloaded" || command == "open_download")
    app.state().manage(std::make_shared<tolvane::engine::DownloadList>(
        tolvane::engine::downloads_file().value_or(std::filesystem::path()), false));
  // Missing arguments count as an empty object. Text that can't be parsed is reported as a failed
  // command with status 1, not as a wrong command line with status 2.
  auto args = tolvane::parse_json_strict(argc == 3 ? argv[2] : "{}");
  if (!args) {
    printer.answer(false, Json(tolvane::app::argument_error(command, args.error())));
    finish(1);
  }

  // Stays empty unless start_download has a string at options.id. Without one there is no job to
  // follow, and the program ends after the answer.
  std::optional<std::string> job_id;
  if (command == "start_download" && args->is_object()) {
    auto options = args->find("options");
    if (options != args->end() && options->is_object()) {
      auto id = options->find("id");
      if (id != options->end() && id->is_string()) job_id = id->get<std::string>();
    }
  }
  // Both watches are set before dispatch, as the job may send events before dispatch() returns.
  if (job_id) printer.watch(*job_id);
  const bool install = command == "install_engines";
  if (install) printer.watch_install();
  const bool follows = job_id.has_value() || install;

  // Guards the two flags below, which the signal thread and main share.
  std::mutex cancel_mutex;
  bool running = false;  // the job is started and can be cancelled
  bool cancel_requested = false;
  // Called with cancel_mutex held and only when follows is true, so job_id has a value whenever
  // this isn't an install. The reply is thrown away, which keeps the output to the original
  // command's answer and its events.
  auto cancel = [&] {
    tolvane::shell::Request request{install ? "cancel_install" : "cancel_download",
                                    install ? Json::object() : Json{{"id", *job_id}},
                                    tolvane::shell::Answer([](bool, Json) {})};
    tolvane::app::dispatch(app, request);
  };

  // Detached and using main's locals by reference. This holds because every way out of main from
  // here on is finish(), which ends the process while those locals still exist.
  std::thread([&] {
    for (int signal = stop_number(); signal >= 0; signal = stop_number()) {
      // The shell's convention for a process ended by a signal: 128 + 2 = 130 for SIGINT and 128 +
      // 15 = 143 for SIGTERM.
      if (!follows) finish(128 + signal);
      std::lock_guard lock(cancel_mutex);
      if (running) {
        cancel();
      } else {
        // The job may not exist yet, so the request is kept and main carries it out once the
        // command has been answered.
        cancel_requested = true;
      }
    }
  }).detach();

  // args is moved from here on; the job's id was copied out above.
  tolvane::shell::Request request{
      command, std::move(*args),
      tolvane::shell::Answer([&printer](bool ok, Json value) { printer.answer(ok, value); })};
  // False means that no such command exists, so the answer is given here before leaving.
  if (!tolvane::app::dispatch(app, request)) {
    printer.answer(false, Json(tolvane::app::unknown_command_error(command)));
    finish(1);
  }
  const bool ok = printer.wait_for_answer();
#ifndef _WIN32
  // An X11 clipboard is served by a living process, so it has to be handed over before finish()
  // ends this one.
  if (command == "url_at_cursor") {
    std::fflush(stdout);
    tolvane::platform::x11::leave_clipboard_keeper("tolvane-cli");
  }
#endif
  // A failed start has no final event to wait for, so it leaves here too.
  if (!ok || !follows) finish(ok ? 0 : 1);

  {
    // Setting running and checking for an earlier request under one lock means no signal is lost:
    // one that came before is carried out here, and one that comes later finds running set and
    // cancels directly.
    std::lock_guard lock(cancel_mutex);
    running = true;
    if (cancel_requested) cancel();
  }
  // After a cancel this still waits for the final event, so its line is printed before the program
  // exits.
  finish(printer.wait_for_done() ? 0 : 1);
}
