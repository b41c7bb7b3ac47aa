#pragma once
// The windowed shell: builds the one window from the fixed configuration, serves the compiled-in
// page to the system web view, and runs the UI loop until the window closes.
#include <functional>
#include <string>

#include "base/config.h"
#include "shell/app.h"

namespace tolvane::shell {

// The question asked before the window closes, with the words of its two buttons; no text: the
// window closes at once. A question in a language written right to left is shown mirrored.
struct CloseQuestion {
  std::string text, quit, cancel;
  bool right_to_left = false;
};

// The question asked when the page has stopped answering for a while, with the words of its two
// buttons: wait for the page, or end its process and load it again.
struct HangQuestion {
  std::string text, wait, reload;
};

struct RunOptions {
  // Test builds only: let WebDriver drive the window.
  bool automation = false;
  // Test builds only: print "page-loaded <monotonic ms>" when the page has finished loading, for
  // the start-up benchmark.
  bool report_load = false;
  // When the user closes the window: the question to ask before closing (closing would stop
  // downloads, say), or an empty text to close at once.
  std::function<CloseQuestion(App&)> close_question;
  // When the page stops answering: the question to ask (English when not given).
  std::function<HangQuestion()> hang_question;
  // Once the window is closing for good, before the process ends: stops what still runs and
  // saves what must outlive the process.
  std::function<void(App&)> before_exit;
  // The theme the user chose in the page ("dark" or "light"), empty when the page follows the
  // system: the window and the web view paint their background in it until the page paints.
  std::function<std::string()> chosen_theme;
  // The zoom factor the page is shown at from its first frame on (1 is the normal size).
  std::function<double()> zoom;
  // Once the window exists, on the UI thread. `raise` shows the window and brings it to the
  // front; it may be called from any thread.
  std::function<void(App&, std::function<void()> raise)> window_ready;
};

// Tells the user why the application cannot start: on standard error, and on Windows, where a
// program without a console has none that anyone sees, in a message box too.
void tell_start_failure(const std::string& text);

// Builds the application and runs its loop. `setup` registers shared state on the App before
// the window exists; `dispatch` takes the page's calls. Returns only when start-up failed, with
// the toolkit's description of the failure; otherwise the process ends when the window closes.
std::string run_application(const config::WindowConfig& window,
                            const std::function<void(App&)>& setup,
                            std::function<bool(App&, Request&)> dispatch, RunOptions options);

}  // namespace tolvane::shell
