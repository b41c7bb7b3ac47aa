#include "app/commands.h"

#include <expected>
#include <memory>
#include <string>

#include "app/opened_link.h"
#include "app/page_look.h"
#include "app/zoom.h"
#include "desktop/address_grab.h"
#include "desktop/theme.h"
#include "engine/downloaded.h"
#include "engine/downloads.h"
#include "engine/engines.h"
#include "engine/info.h"
#include "engine/install.h"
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

}  // namespace

bool dispatch(shell::App& app, shell::Request& request) {
  const std::string_view name = request.command;

  if (name == "get_video_info") {
    run_async(app, request, [](shell::App& a, shell::Request& r) {
      auto url = text_arg(r, "url");
      if (!url) return r.answer.reject(url.error());
      answer_with(r.answer, engine::get_video_info(a, *url));
    });
  } else if (name == "get_playlist_info") {
    run_async(app, request, [](shell::App& a, shell::Request& r) {
      auto url = text_arg(r, "url");
      if (!url) return r.answer.reject(url.error());
      answer_with(r.answer, engine::get_playlist_info(a, *url));
    });
  } else if (name == "start_download") {
    run_async(app, request, [](shell::App& a, shell::Request& r) {
      if (!args_are_object(r)) return;
      auto it = r.args.find("options");
      if (it == r.args.end())
        return r.answer.reject(argument_error(r.command, "missing required key 'options'"));
      auto options = engine::decode_download_options(*it);
      if (!options) return r.answer.reject(argument_error(r.command, options.error()));
      // The window keeps the download in its list (and may queue it); the terminal just runs it.
      if (auto list = a.state().find<engine::DownloadList>())
        return answer_with(r.answer, list->submit(a, std::move(*options), *it, card_face(r.args)));
      auto& state = a.state().get<engine::DownloadState>();
      answer_with(r.answer, engine::start_download(a, state, std::move(*options)));
    });
  } else if (name == "cancel_download") {
    auto id = text_arg(request, "id");
    if (!id) {
      request.answer.reject(id.error());
    } else {
      auto list = app.state().find<engine::DownloadList>();
      if (!list || !list->cancel_queued(app, *id))
        app.state().get<engine::DownloadState>().cancel(*id);
      request.answer.resolve(nullptr);
    }
  } else if (name == "pause_download") {
    pause_download(app, request);
  } else if (name == "list_downloads") {
    if (args_are_object(request)) {
      auto list = app.state().find<engine::DownloadList>();
      if (list)
        request.answer.resolve(list->list());
      else
        request.answer.reject("This application keeps no list of downloads.");
    }
  } else if (name == "describe_download") {
    auto id = text_arg(request, "id");
    if (!id) {
      request.answer.reject(id.error());
    } else {
      if (auto list = app.state().find<engine::DownloadList>())
        list->describe(*id, card_face(request.args));
      request.answer.resolve(nullptr);
    }
  } else if (name == "forget_download") {
    forget_download(app, request);
  } else if (name == "open_download") {
    open_download(app, request);
  } else if (name == "find_downloaded") {
    find_downloaded(app, request);
  } else if (name == "set_download_limit") {
    set_download_limit(app, request);
  } else if (name == "page_look") {
    page_look(app, request);
  } else if (name == "zoom") {
    zoom(app, request);
  } else if (name == "system_dark") {
    if (args_are_object(request)) request.answer.resolve(desktop::system_dark());
  } else if (name == "url_at_cursor") {
    if (args_are_object(request)) answer_with(request.answer, desktop::url_at_cursor());
  } else if (name == "take_opened_link") {
    // The link handed over from outside, once; null when none is waiting.
    if (args_are_object(request)) {
      auto opened = app.state().find<OpenedLink>();
      auto link = opened ? opened->take() : std::nullopt;
      request.answer.resolve(link ? Json(*link) : Json(nullptr));
    }
  } else if (name == "session_type") {
    if (args_are_object(request)) request.answer.resolve(std::string(desktop::session_type()));
  } else if (name == "engine_info") {
    run_async(app, request, [](shell::App& a, shell::Request& r) {
      if (args_are_object(r)) answer_with(r.answer, engine::engine_info(a));
    });
  } else if (name == "update_engine") {
    run_async(app, request, [](shell::App& a, shell::Request& r) {
      if (args_are_object(r)) answer_with(r.answer, engine::update_engine(a));
    });
  } else if (name == "engines_status") {
    run_async(app, request, [](shell::App& a, shell::Request& r) {
      if (!args_are_object(r)) return;
      auto check = flag_arg(r, "check");
      if (!check) return r.answer.reject(check.error());
      r.answer.resolve(engine::engines_status(a, *check));
    });
  } else if (name == "install_engines") {
    start_install(app, request);
  } else if (name == "cancel_install") {
    if (args_are_object(request)) {
      // Stops the install and any check of the releases alike.
      engine::install_gate().cancel();
      engine::cancel_checks();
      request.answer.resolve(nullptr);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace tolvane::app
