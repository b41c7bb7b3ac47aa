// The Windows shell with a close question always to ask and a last word that says it ran: the
// real host on the stand-in runtime, for what the application's own start-up decides by its
// downloads.
#include <cstdio>
#include <cstdlib>

#include "base/config.h"
#include "shell/run.h"

int main() {
  using namespace tolvane;
  shell::RunOptions options;
  // Beyond ASCII, and beyond the basic plane: the text goes to the box as UTF-16.
  options.close_question = [](shell::App&) {
    return shell::CloseQuestion{"2 downloads are running — «Überweisung» 🎬. Quit and stop them?",
                                "Quit", "Cancel"};
  };
  options.zoom = [] { return 1.25; };
  options.before_exit = [](shell::App&) {
    std::printf("before_exit\n");
    std::fflush(stdout);
  };
  std::string failure = shell::run_application(
      config::main_window, [](shell::App&) {}, [](shell::App&, shell::Request&) { return false; },
      options);
  std::fprintf(stderr, "Running the application failed: %s\n", failure.c_str());
  return EXIT_FAILURE;
}
