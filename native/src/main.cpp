// Start-up: the shell application with its opener and dialogs, one empty download registry, the
// kept list of downloads and the page's remembered look as shared state, the command dispatch, the
// window from the fixed configuration, then the UI loop.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/close_question.h"
#include "app/commands.h"
#include "app/config.h"
#include "app/page_look.h"
#include "engine/downloads.h"
#include "engine/registry.h"
#include "platform/webview.h"

int main() {
  using namespace tolvane;
  shell::RunOptions options;
#ifdef TOLVANE_AUTOMATION
  options.automation = true;
  options.report_load = true;
#endif
  // The page's look as it last told it, for the window's first frame.
  auto look =
      std::make_shared<app::PageLookStore>(app::page_look_file().value_or(std::filesystem::path()));
  options.chosen_theme = [look] { return look->look().theme; };
  // Closing with downloads running asks first; those stopped come back as interrupted.
  options.close_question = [look](shell::App& app) {
    const auto [running, waiting] = app.state().get<engine::DownloadList>().activity();
    return app::close_question(running, waiting, look->look().language);
  };
  options.before_exit = [](shell::App& app) {
    app.state().get<engine::DownloadList>().stop_all(app.state().get<engine::DownloadState>());
  };
  std::string failure = shell::run_application(
      config::main_window,
      [look](shell::App& app) {
        app.state().manage(look);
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
