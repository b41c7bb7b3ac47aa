// Start-up: first the claim on the data folder (a later launch hands its link to the window
// already running and ends here, before reading anything); then the shell application with its
// opener and dialogs, one empty download registry, the kept list of downloads and the page's
// remembered look as shared state, the command dispatch, the window from the fixed configuration,
// and the UI loop.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/close_question.h"
#include "app/hang_question.h"
#include "app/commands.h"
#include "base/config.h"
#include "app/opened_link.h"
#include "app/page_look.h"
#include "desktop/hand_over.h"
#include "engine/kept/download_list.h"
#include "engine/registry.h"
#include "platform/folders.h"
#include "platform/instance.h"
#include "shell/run.h"

namespace {

// The page takes the link when it hears of it, or as it starts.
constexpr std::string_view link_event = "link:open";

}  // namespace

int main(int argc, char** argv) {
  using namespace tolvane;
  const auto link = desktop::launch_link(platform::program_arguments(argc, argv));
  if (!link) {
    shell::tell_start_failure(link.error());
    return 2;
  }

  std::shared_ptr<platform::Instance> instance;
  if (auto data = platform::app_data_dir()) {
    auto claim = platform::claim_instance(*data, desktop::hand_over_message(link->value_or("")));
    using Outcome = platform::Claim::Outcome;
    switch (claim.outcome) {
      case Outcome::handed_over:
        return EXIT_SUCCESS;
      case Outcome::unreachable:
        shell::tell_start_failure("Tolvane is already running for this user, but " + claim.error +
                                  ".");
        return EXIT_FAILURE;
      case Outcome::unguarded:
        std::fprintf(stderr, "Another window could be started beside this one: %s.\n",
                     claim.error.c_str());
        break;
      case Outcome::first:
        if (!claim.error.empty())
          std::fprintf(stderr, "Later launches cannot reach this window: %s.\n",
                       claim.error.c_str());
        instance = std::move(claim.instance);
        break;
    }
  }

  auto opened = std::make_shared<app::OpenedLink>();
  if (*link) opened->put(**link);

  shell::RunOptions options;
#ifdef TOLVANE_AUTOMATION
  options.automation = true;
  options.report_load = true;
#endif
  // The page's look as it last told it, for the window's first frame.
  auto look =
      std::make_shared<app::PageLookStore>(app::page_look_file().value_or(std::filesystem::path()));
  options.chosen_theme = [look] { return look->look().theme; };
  options.zoom = [look] { return look->zoom(); };
  // Closing with downloads running asks first; those stopped come back as interrupted.
  options.close_question = [look](shell::App& app) {
    const auto [running, waiting] = app.state().get<engine::DownloadList>().activity();
    return app::close_question(running, waiting, look->look().language);
  };
  options.hang_question = [look] { return app::hang_question(look->look().language); };
  // The folder stays claimed until the list is written for the last time and the process ends.
  options.before_exit = [instance](shell::App& app) {
    if (instance) instance->leave();
    app.state().get<engine::DownloadList>().stop_all(app.state().get<engine::DownloadState>());
  };
  // A later launch brings this window to the front, and its link into the link field.
  options.window_ready = [instance, opened](shell::App& app, std::function<void()> raise) {
    if (!instance) return;
    instance->receive([&app, opened, raise](std::string handed) {
      raise();
      if (handed.empty()) return;
      opened->put(std::move(handed));
      app.emit(link_event, Json(nullptr));
    });
  };
  std::string failure = shell::run_application(
      config::main_window,
      [look, opened](shell::App& app) {
        app.state().manage(look);
        app.state().manage(opened);
        app.state().manage(std::make_shared<engine::DownloadState>());
        // Without a data folder the list lives in memory only.
        app.state().manage(std::make_shared<engine::DownloadList>(
            engine::downloads_file().value_or(std::filesystem::path()), true));
      },
      [](shell::App& app, shell::Request& request) { return app::dispatch(app, request); },
      options);
  std::fprintf(stderr, "Running the application failed: %s\n", failure.c_str());
  return EXIT_FAILURE;
}
