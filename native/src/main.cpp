// Start-up: the shell application with its opener and dialogs, one empty download registry as
// shared state, the command dispatch, the window from the fixed configuration, then the UI loop.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/commands.h"
#include "app/config.h"
#include "engine/registry.h"
#include "platform/webview.h"

int main() {
  using namespace tolvane;
  shell::RunOptions options;
#ifdef TOLVANE_AUTOMATION
  options.automation = true;
  options.report_load = true;
#endif
  std::string failure = shell::run_application(
      config::main_window,
      [](shell::App& app) { app.state().manage(std::make_shared<engine::DownloadState>()); },
      [](shell::App& app, shell::Request& request) { return app::dispatch(app, request); },
      options);
  std::fprintf(stderr, "Running the application failed: %s\n", failure.c_str());
  return EXIT_FAILURE;
}
