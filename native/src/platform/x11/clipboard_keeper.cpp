// The clipboard keeper: a background copy of a short-lived program that serves its clipboard text.
#include "platform/x11/clipboard_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/desktop.h"

namespace tolvane::platform::x11 {

namespace {

constexpr auto keeper_limit = std::chrono::hours(12);

}  // namespace

int keep_clipboard() {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(STDIN_FILENO, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  auto& layer = desktop_layer();
  const bool serving = layer.write_clipboard_text(text);
  // Tells the starter that the text has a new home; then lets go of the starter's pipe.
  [[maybe_unused]] const auto written = write(STDOUT_FILENO, serving ? "1" : "0", 1);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  if (!serving) return 1;
  layer.wait_until_clipboard_taken(std::chrono::steady_clock::now() + keeper_limit);
  if (layer.served_clipboard_text()) layer.hand_over_clipboard();
  return 0;
}

void leave_clipboard_keeper(const char* name) {
  const auto text = desktop_layer().served_clipboard_text();
  if (!text) return;
  int input[2], ready[2];
  if (pipe2(input, O_CLOEXEC) != 0) return;
  if (pipe2(ready, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  std::string command(keep_clipboard_command);
  char* argv[] = {const_cast<char*>(name), command.data(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(input[0]);
  close(ready[1]);
  if (failed == 0) {
    signal(SIGPIPE, SIG_IGN);  // a keeper that died early is not this program's failure
    // The text may be longer than a pipe holds; the keeper reads as it comes.
    for (std::size_t sent = 0; sent < text->size();) {
      const ssize_t n = write(input[1], text->data() + sent, text->size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(input[1]);
    pollfd fd{ready[0], POLLIN, 0};
    if (poll(&fd, 1, 10'000) > 0) {
      char byte = 0;
      [[maybe_unused]] const auto n = read(ready[0], &byte, 1);
    }
  } else {
    close(input[1]);
  }
  close(ready[0]);
}

}  // namespace tolvane::platform::x11
