#include "app/commands.h"

#include <expected>
#include <memory>
#include <string>

#include "desktop/address_grab.h"
#include "desktop/theme.h"
#include "engine/info.h"
#include "engine/job.h"
#include "engine/options.h"
#include "engine/registry.h"
#include "engine/version.h"

namespace tolvane::app {

namespace {

std::string argument_error(std::string_view command, std::string_view detail) {
  return "Invalid arguments for command '" + std::string(command) + "': " + std::string(detail) +
         ".";
}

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
    return std::unexpected(argument_error(
        request.command, "the key '" + std::string(key) + "' must be a string"));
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

// Moves the request onto a worker; body(app, request) runs there and answers it.
template <class Body>
void run_async(shell::App& app, shell::Request& request, Body body) {
  app.spawn([&app, request = std::move(request), body]() mutable { body(app, request); });
}

}  // namespace

std::string unknown_command_error(std::string_view command) {
  return "Unknown command '" + std::string(command) + "'.";
}

bool dispatch(shell::App& app, shell::Request& request) {
  const std::string_view name = request.command;

  if (name == "get_video_info") {
    run_async(app, request, [](shell::App& a, shell::Request& r) {
      auto url = text_arg(r, "url");
      if (!url) return r.answer.reject(url.error());
      answer_with(r.answer, engine::get_video_info(a, *url));
    });
  } else if (name == "start_download") {
    run_async(app, request, [](shell::App& a, shell::Request& r) {
      if (!args_are_object(r)) return;
      auto it = r.args.find("options");
      if (it == r.args.end())
        return r.answer.reject(argument_error(r.command, "missing required key 'options'"));
      auto options = engine::decode_download_options(*it);
      if (!options) return r.answer.reject(argument_error(r.command, options.error()));
      auto& state = a.state().get<engine::DownloadState>();
      answer_with(r.answer, engine::start_download(a, state, std::move(*options)));
    });
  } else if (name == "cancel_download") {
    auto id = text_arg(request, "id");
    if (!id) {
      request.answer.reject(id.error());
    } else {
      app.state().get<engine::DownloadState>().cancel(*id);
      request.answer.resolve(nullptr);
    }
  } else if (name == "system_dark") {
    if (args_are_object(request)) request.answer.resolve(desktop::system_dark());
  } else if (name == "url_at_cursor") {
    if (args_are_object(request)) answer_with(request.answer, desktop::url_at_cursor());
  } else if (name == "engine_info") {
    run_async(app, request, [](shell::App& a, shell::Request& r) {
      if (args_are_object(r)) answer_with(r.answer, engine::engine_info(a));
    });
  } else if (name == "update_engine") {
    run_async(app, request, [](shell::App& a, shell::Request& r) {
      if (args_are_object(r)) answer_with(r.answer, engine::update_engine(a));
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace tolvane::app
