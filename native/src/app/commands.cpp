#include "app/commands.h"

#include <algorithm>
#include <expected>
#include <memory>
#include <string>

#include "app/opened_link.h"
#include "app/page_look.h"
#include "app/zoom.h"
#include "desktop/address_grab.h"
#include "desktop/theme.h"
#include "engine/kept/downloaded.h"
#include "engine/kept/download_list.h"
#include "engine/install/engines.h"
#include "engine/info.h"
#include "engine/install/rules.h"
#include "engine/job.h"
#include "engine/options.h"
#include "engine/registry.h"
#include "engine/version.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace tolvane::app {

std::string unknown_command_error(std::string_view command) {
  return "Unknown command '" + std::string(command) + "'.";
}

std::string argument_error(std::string_view command, std::string_view detail) {
  return "Invalid arguments for command '" + std::string(command) + "': " + std::string(detail) +
         ".";
}

namespace {

// Reads one text argument by key; any other type or a missing key is the shell's argument error.
std::expected<std::string, std::string> text_arg(const shell::Request& request,
                                                 std::string_view key) {
  if (!request.args.is_object())
    return std::unexpected(argument_error(request.command, "the arguments must be a JSON object"));
  auto it = request.args.find(key);
  if (it == request.args.end())
    return std::unexpected(
        argument_error(request.command, "missing required key '" + std::string(key) + "'"));
  if (!it->is_string())
    return std::unexpected(
        argument_error(request.command, "the key '" + std::string(key) + "' must be a string"));
  return it->get<std::string>();
}

bool args_are_object(shell::Request& request) {
  if (request.args.is_object()) return true;
  request.answer.reject(argument_error(request.command, "the arguments must be a JSON object"));
  return false;
}

template <class T>
void answer_with(shell::Answer& answer, std::expected<T, std::string> result) {
  if (!result) return answer.reject(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    answer.resolve(nullptr);
  } else {
    answer.resolve(Json(std::move(*result)));
  }
}

// Moves the request onto a worker; body(app, request) runs there and answers it. When no worker
// can be had (the system refuses a new thread), the call is answered here with the reason.
template <class Body>
void run_async(shell::App& app, shell::Request& request, Body body) {
  auto shared = std::make_shared<shell::Request>(std::move(request));
  try {
    app.spawn([&app, shared, body]() mutable { body(app, *shared); });
  } catch (const std::exception& e) {
    shared->answer.reject("The command '" + shared->command +
                          "' could not be started: " + e.what() + ".");
  }
}

// An optional boolean argument: engines_status's "check", install_engines's "renew".
std::expected<bool, std::string> flag_arg(const shell::Request& request, const std::string& key) {
  auto it = request.args.find(key);
  if (it == request.args.end()) return false;
  if (!it->is_boolean())
    return std::unexpected(
        argument_error(request.command, "the key '" + key + "' must be a boolean"));
  return it->get<bool>();
}

// install_engines's engine list: the names asked for, or nothing for the default set.
std::expected<std::optional<std::vector<std::string>>, std::string> engines_arg(
    const shell::Request& request) {
  auto it = request.args.find("engines");
  if (it == request.args.end()) return std::nullopt;
  const std::string wrong = "the key 'engines' must be an array of engine names";
  if (!it->is_array()) return std::unexpected(argument_error(request.command, wrong));
  std::vector<std::string> names;
  for (const auto& name : *it) {
    if (!name.is_string()) return std::unexpected(argument_error(request.command, wrong));
    names.push_back(name.get<std::string>());
  }
  return names;
}

void emit_quietly(shell::App& app, std::string_view event, Json payload) {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {
    // A failure to deliver an event changes nothing for the install.
  }
}

// Answers with the engines it will look at, then installs them on a worker and ends with exactly
// one engines:done.
void start_install(shell::App& app, shell::Request& request) {
  if (!args_are_object(request)) return;
  auto asked = engines_arg(request);
  if (!asked) return request.answer.reject(asked.error());
  auto names = engine::engines_to_look_at(*asked, platform::platform_name());
  if (!names) return request.answer.reject(argument_error(request.command, names.error()));
  const auto renew = flag_arg(request, "renew");
  if (!renew) return request.answer.reject(renew.error());
  auto& gate = engine::install_gate();
  auto hold = gate.hold();
  if (!hold) return request.answer.reject(hold.error());
  try {
    // Should the worker never start, the hold ends with the task and the gate is free again.
    app.spawn([&app, &gate, hold = std::move(*hold), names = *names, renew = *renew]() mutable {
      std::vector<engine::InstallResult> results;
      try {
        auto progress = [&app](std::string_view name, std::string_view phase, std::uint64_t done,
                               std::optional<std::uint64_t> total) {
          Json payload = Json::object();
          payload["engine"] = name;
          payload["phase"] = phase;
          payload["done"] = done;
          payload["total"] = total ? Json(*total) : Json(nullptr);
          emit_quietly(app, "engines:progress", std::move(payload));
        };
        results = engine::install_engines(app, names, progress, gate.cancelled(), renew);
      } catch (...) {
        results.clear();
        for (const auto& name : names)
          results.push_back({name, engine::InstallOutcome::failed, std::nullopt, std::nullopt,
                             "The install of " + name + " failed."});
      }
      hold.release();
      Json done = Json::object();
      bool ok = true;
      Json list = Json::array();
      for (const auto& result : results) {
        ok = ok && succeeded(result.outcome);
        list.push_back(engine::result_json(result));
      }
      done["ok"] = ok;
      done["results"] = std::move(list);
      emit_quietly(app, "engines:done", std::move(done));
    });
  } catch (...) {
    return request.answer.reject("The install could not be started.");
  }
  Json answer = Json::object();
  answer["engines"] = *names;
  request.answer.resolve(std::move(answer));
}

// The card's face given with a call: "title" and "thumbnail", and the video's "extractor" and
// "video_id", each used when it is a text.
engine::CardFace card_face(const Json& args) {
  engine::CardFace face;
  for (auto [key, field] : {std::pair{"title", &face.title},
                            {"thumbnail", &face.thumbnail},
                            {"extractor", &face.extractor},
                            {"video_id", &face.video_id}}) {
    auto f = args.find(key);
    if (f != args.end() && f->is_string()) *field = f->get<std::string>();
  }
  return face;
}

// forget_download: {"id": text} removes one ended card, {"ended": true} every ended one.
void forget_download(shell::App& app, shell::Request& request) {
  if (!args_are_object(request)) return;
  auto list = app.state().find<engine::DownloadList>();
  if (!list) return request.answer.reject("This application keeps no list of downloads.");
  auto id = request.args.find("id");
  auto ended = request.args.find("ended");
  if (id != request.args.end() && id->is_string() && !id->get<std::string>().empty())
    return answer_with(request.answer, list->forget(id->get<std::string>()));
  if (id == request.args.end() && ended != request.args.end() && *ended == true)
    return answer_with(request.answer, list->forget(""));
  request.answer.reject(
      argument_error(request.command, "give either a non-empty string 'id' or 'ended': true"));
}

// pause_download: {"id": text} ends a download as cancel_download does, but its card stays to be
// resumed: the engine's partial file is left in place, and dl:done carries the paused mark. A
// waiting download is taken out of the queue as paused. An id with nothing running does nothing.
void pause_download(shell::App& app, shell::Request& request) {
  auto id = text_arg(request, "id");
  if (!id) return request.answer.reject(id.error());
  auto list = app.state().find<engine::DownloadList>();
  if (!list || !list->pause_queued(app, *id)) app.state().get<engine::DownloadState>().pause(*id);
  request.answer.resolve(nullptr);
}

// open_download: {"id"} opens a completed card's file with the system's default program. The page
// names the card, never a path: the file is the kept record's, and only once file_to_open has
// found it fit is anything started.
void open_download(shell::App& app, shell::Request& request) {
  auto id = text_arg(request, "id");
  if (!id) return request.answer.reject(id.error());
  auto list = app.state().find<engine::DownloadList>();
  if (!list) return request.answer.reject("This application keeps no list of downloads.");
  auto record = list->record(*id);
  if (!record) return request.answer.reject("This download is not in the list.");
  auto file = engine::file_to_open(*record);
  if (!file) return request.answer.reject(file.error());
  app.open_file(platform::path_to_utf8(*file), [answer = std::move(request.answer)](
                                                   std::expected<void, std::string> done) mutable {
    if (done) return answer.resolve(nullptr);
    answer.reject("The file could not be opened: " + done.error() + ".");
  });
}

// find_downloaded: {"extractor", "id"}, the video as the engine names it → whether a completed
// download of it is kept (downloaded_answer), or null. Looking at the files can be slow on a
// network folder, so it runs on a worker.
void find_downloaded(shell::App& app, shell::Request& request) {
  auto extractor = text_arg(request, "extractor");
  if (!extractor) return request.answer.reject(extractor.error());
  auto video = text_arg(request, "id");
  if (!video) return request.answer.reject(video.error());
  auto list = app.state().find<engine::DownloadList>();
  if (!list) return request.answer.reject("This application keeps no list of downloads.");
  run_async(app, request,
            [list, extractor = *extractor, video = *video](shell::App&, shell::Request& r) {
              r.answer.resolve(engine::downloaded_answer(list->completed_video(extractor, video)));
            });
}

// set_download_limit: {"limit": 0 to 8}, 0 being no limit. Starting what the new limit lets
// through can mean starting engines, so it runs on a worker.
void set_download_limit(shell::App& app, shell::Request& request) {
  if (!args_are_object(request)) return;
  auto it = request.args.find("limit");
  if (it == request.args.end() || !it->is_number_integer() || *it < 0 ||
      *it > engine::DownloadList::max_limit)
    return request.answer.reject(
        argument_error(request.command, "the key 'limit' must be a whole number from 0 to 8"));
  const int limit = it->get<int>();
  auto list = app.state().find<engine::DownloadList>();
  if (!list) return request.answer.reject("This application keeps no list of downloads.");
  run_async(app, request, [list, limit](shell::App& a, shell::Request& r) {
    list->set_limit(a, limit);
    r.answer.resolve(nullptr);
  });
}

// page_look: {"theme": "dark" | "light" | null, "language": tag | null}, each key optional; kept
// for the window's next first frame, answered null.
void page_look(shell::App& app, shell::Request& request) {
  auto store = app.state().find<PageLookStore>();
  auto look = page_look_from(request.args, store ? store->look() : PageLook{});
  if (!look) return request.answer.reject(look.error());
  if (store) {
    if (auto written = store->tell(*look); !written) return request.answer.reject(written.error());
  }
  request.answer.resolve(nullptr);
}

// zoom: {"step": "in" | "out" | "reset"}: the window's zoom one step further, kept for the next
// start; answered with the new factor. Runs on the UI thread, where the window is.
void zoom(shell::App& app, shell::Request& request) {
  auto name = text_arg(request, "step");
  if (!name) return request.answer.reject(name.error());
  auto step = zoom_step_named(*name);
  if (!step)
    return request.answer.reject(
        argument_error(request.command, "the key 'step' must be \"in\", \"out\" or \"reset\""));
  auto store = app.state().find<PageLookStore>();
  const double factor = zoom_after(store ? store->zoom() : zoom_normal, *step);
  app.set_zoom(factor);
  if (store) {
    if (auto kept = store->set_zoom(factor); !kept)
      return request.answer.reject("The zoom could not be kept for the next start: " +
                                   kept.error());
  }
  request.answer.resolve(factor);
}

// get_video_info: {"url"} → VideoInfo.
void video_info(shell::App& app, shell::Request& request) {
  auto url = text_arg(request, "url");
  if (!url) return request.answer.reject(url.error());
  answer_with(request.answer, engine::get_video_info(app, *url));
}

// get_playlist_info: {"url"} → PlaylistInfo.
void playlist_info(shell::App& app, shell::Request& request) {
  auto url = text_arg(request, "url");
  if (!url) return request.answer.reject(url.error());
  answer_with(request.answer, engine::get_playlist_info(app, *url));
}

// start_download: {"options", and the card's face}. The window keeps the download in its list
// (and may queue it); the companion just runs it, its events only sent.
void start_download(shell::App& app, shell::Request& request) {
  if (!args_are_object(request)) return;
  auto it = request.args.find("options");
  if (it == request.args.end())
    return request.answer.reject(argument_error(request.command, "missing required key 'options'"));
  auto options = engine::decode_download_options(*it);
  if (!options) return request.answer.reject(argument_error(request.command, options.error()));
  if (auto list = app.state().find<engine::DownloadList>())
    return answer_with(request.answer,
                       list->submit(app, std::move(*options), *it, card_face(request.args)));
  auto& state = app.state().get<engine::DownloadState>();
  answer_with(request.answer,
              engine::start_download(app, state, engine::sending_only(), std::move(*options)));
}

// cancel_download: {"id"} ends a running download, or takes a waiting one out of the queue. An id
// with nothing running or waiting does nothing.
void cancel_download(shell::App& app, shell::Request& request) {
  auto id = text_arg(request, "id");
  if (!id) return request.answer.reject(id.error());
  auto list = app.state().find<engine::DownloadList>();
  if (!list || !list->cancel_queued(app, *id)) app.state().get<engine::DownloadState>().cancel(*id);
  request.answer.resolve(nullptr);
}

// list_downloads: {} → the kept list.
void list_downloads(shell::App& app, shell::Request& request) {
  if (!args_are_object(request)) return;
  auto list = app.state().find<engine::DownloadList>();
  if (!list) return request.answer.reject("This application keeps no list of downloads.");
  request.answer.resolve(list->list());
}

// describe_download: {"id", and the card's face}: what became known after the start.
void describe_download(shell::App& app, shell::Request& request) {
  auto id = text_arg(request, "id");
  if (!id) return request.answer.reject(id.error());
  if (auto list = app.state().find<engine::DownloadList>())
    list->describe(*id, card_face(request.args));
  request.answer.resolve(nullptr);
}

void system_dark(shell::App&, shell::Request& request) {
  if (args_are_object(request)) request.answer.resolve(desktop::system_dark());
}

void url_at_cursor(shell::App&, shell::Request& request) {
  if (args_are_object(request)) answer_with(request.answer, desktop::url_at_cursor());
}

// The link handed over from outside, once; null when none is waiting.
void take_opened_link(shell::App& app, shell::Request& request) {
  if (!args_are_object(request)) return;
  auto opened = app.state().find<OpenedLink>();
  auto link = opened ? opened->take() : std::nullopt;
  request.answer.resolve(link ? Json(*link) : Json(nullptr));
}

void session_type(shell::App&, shell::Request& request) {
  if (args_are_object(request)) request.answer.resolve(std::string(desktop::session_type()));
}

void engine_info(shell::App& app, shell::Request& request) {
  if (args_are_object(request)) answer_with(request.answer, engine::engine_info(app));
}

void update_engine(shell::App& app, shell::Request& request) {
  if (args_are_object(request)) answer_with(request.answer, engine::update_engine(app));
}

// engines_status: {} or {"check": true}, which also asks the releases.
void engines_status(shell::App& app, shell::Request& request) {
  if (!args_are_object(request)) return;
  auto check = flag_arg(request, "check");
  if (!check) return request.answer.reject(check.error());
  request.answer.resolve(engine::engines_status(app, *check));
}

// Stops the install and any check of the releases alike.
void cancel_install(shell::App&, shell::Request& request) {
  if (!args_are_object(request)) return;
  engine::install_gate().cancel();
  engine::cancel_checks();
  request.answer.resolve(nullptr);
}

constexpr RunsOn ui = RunsOn::ui;
constexpr RunsOn pool = RunsOn::pool;

constexpr Command command_table[] = {
    {"get_video_info", pool, video_info, R"({"url": TEXT})",
     "the page's information, as VideoInfo"},
    {"get_playlist_info", pool, playlist_info, R"({"url": TEXT})",
     "the playlist's title and entries, as PlaylistInfo"},
    {"start_download", pool, start_download,
     R"({"options": DownloadOptions} (+ "title", "thumbnail", "extractor", "video_id"))",
     "starts a download, or queues it past the limit; dl:progress and dl:status follow, and one "
     "dl:done"},
    {"cancel_download", ui, cancel_download, R"({"id": TEXT})",
     "ends a running or waiting download; its dl:done says \"__cancelled__\""},
    {"pause_download", ui, pause_download, R"({"id": TEXT})",
     "ends a download as a cancel does but keeps its partial file for a resume; its dl:done says "
     "\"__paused__\""},
    {"list_downloads", ui, list_downloads, "{}", "the window's kept list of downloads"},
    {"describe_download", ui, describe_download,
     R"({"id": TEXT} (+ "title", "thumbnail", "extractor", "video_id"))",
     "records a card's face and its video, learnt after its start"},
    {"forget_download", ui, forget_download, R"({"id": TEXT} | {"ended": true})",
     "removes one ended card, or every finished one, from the kept list"},
    {"open_download", ui, open_download, R"({"id": TEXT})",
     "opens a completed download's file with the system's program for it, once it is found fit"},
    {"find_downloaded", ui, find_downloaded, R"({"extractor": TEXT, "id": TEXT})",
     "whether the kept list holds a completed download of this video (the engine's extractor and "
     "id)"},
    {"set_download_limit", ui, set_download_limit, R"({"limit": 0..8})",
     "how many downloads run at once (0: no limit); those waiting start in turn"},
    {"page_look", ui, page_look, R"({"theme": "dark" | "light" | null, "language": TAG | null})",
     "the page's theme and language, kept for the next start's first frame"},
    {"zoom", ui, zoom, R"({"step": "in" | "out" | "reset"})",
     "the window's zoom one step further, kept for the next start; answers the factor"},
    {"system_dark", ui, system_dark, "{}", "whether the desktop prefers a dark theme"},
    {"url_at_cursor", ui, url_at_cursor, "{}", "the address of the browser under the pointer"},
    {"take_opened_link", ui, take_opened_link, "{}",
     "the link handed over from outside, once, or null"},
    {"session_type", ui, session_type, "{}", R"("x11", "wayland" or "windows")"},
    {"engine_info", pool, engine_info, "{}", "the engine's version and whether ffmpeg is found"},
    {"update_engine", pool, update_engine, "{}",
     "updates the engine (the managed copy, or with -U)"},
    {"engines_status", pool, engines_status, R"({} | {"check": true})",
     "the engines found, and with check what the releases offer"},
    {"install_engines", ui, start_install, R"({} | {"engines": [NAMES]} (+ "renew": true))",
     "installs engines in the background, reported by engines:progress and one engines:done; with "
     "renew, ffmpeg's daily build is replaced even when it is younger than 30 days"},
    {"cancel_install", ui, cancel_install, "{}",
     "stops a running install or check of the releases"},
};

}  // namespace

std::span<const Command> commands() { return command_table; }

bool dispatch(shell::App& app, shell::Request& request) {
  const auto* found = std::ranges::find(command_table, request.command, &Command::name);
  if (found == std::ranges::end(command_table)) return false;
  if (found->runs_on == RunsOn::pool)
    run_async(app, request, found->handler);
  else
    found->handler(app, request);
  return true;
}

}  // namespace tolvane::app
