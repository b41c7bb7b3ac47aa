// Processes and pipes on POSIX systems.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

extern char** environ;

namespace tolvane::platform {

namespace {

std::string describe(int error) { return std::generic_category().message(error); }

void close_quietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits for a child that nobody will wait for, so that it never stays a zombie. Runs on a small
// detached thread of its own: a released engine may run for hours.
void* reap(void* arg) {
  const auto pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(arg));
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

void reap_in_background(pid_t pid) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  const bool started =
      ::pthread_create(&thread, &attr, reap,
                       reinterpret_cast<void*>(static_cast<std::intptr_t>(pid))) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    // No thread to spare: take it now if it has already ended.
    int status;
    ::waitpid(pid, &status, WNOHANG);
  }
}

// Spawn attributes and file actions, destroyed with the scope.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A copy of this process's environment with folder first in PATH (PATH is added when missing).
std::vector<std::string> environment_with_path_first(const std::filesystem::path& folder) {
  std::vector<std::string> entries;
  std::string path = "PATH=" + folder.string();
  bool had_path = false;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("PATH=")) {
      if (had_path) continue;  // a doubled PATH: the first one is the one programs read
      had_path = true;
      if (entry.size() > 5) path.append(":").append(entry.substr(5));
      continue;
    }
    entries.emplace_back(entry);
  }
  entries.push_back(std::move(path));
  return entries;
}

}  // namespace

// ---- ExitWatch ----

// A process descriptor: it turns readable when the process exits, and unlike the process number
// it can never come to mean another process. Missing on kernels before 5.3, where fd stays -1.
struct ExitWatch::Impl {
  int fd = -1;
  // The kernel makes the descriptor close-on-exec itself.
  explicit Impl(pid_t pid) : fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~Impl() { close_quietly(fd); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

ExitWatch::ExitWatch(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

void ExitWatch::wait() const {
  if (!impl_ || impl_->fd < 0) return;
  pollfd p{impl_->fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// ---- ReadPipe ----

struct ReadPipe::Impl {
  int fd = -1;
  // Once the watched process has exited: how much of what it wrote is still to be read.
  std::optional<std::size_t> left;
  ~Impl() { close_quietly(fd); }
};

ReadPipe::ReadPipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReadPipe::ReadPipe(ReadPipe&&) noexcept = default;
ReadPipe& ReadPipe::operator=(ReadPipe&&) noexcept = default;
ReadPipe::~ReadPipe() = default;

std::expected<std::size_t, std::string> ReadPipe::read(std::span<char> buffer,
                                                       const ExitWatch* until) {
  if (!impl_ || impl_->fd < 0) return 0;
  const int watch = until && until->impl_ ? until->impl_->fd : -1;
  while (watch >= 0 && !impl_->left) {
    pollfd p[2] = {{impl_->fd, POLLIN, 0}, {watch, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(describe(errno));
    }
    if (p[0].revents != 0) break;
    if (p[1].revents != 0) {
      // Everything the process wrote is in the pipe by the time it has exited: read that much
      // and no more, whoever else still holds the pipe and writes to it.
      int available = 0;
      if (::ioctl(impl_->fd, FIONREAD, &available) != 0 || available < 0) available = 0;
      impl_->left = static_cast<std::size_t>(available);
    }
  }
  std::size_t wanted = buffer.size();
  if (impl_->left) {
    if (*impl_->left == 0) return 0;
    wanted = std::min(wanted, *impl_->left);
  }
  while (true) {
    const ssize_t n = ::read(impl_->fd, buffer.data(), wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(describe(errno));
    if (impl_->left) *impl_->left = n == 0 ? 0 : *impl_->left - static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n);
  }
}

void ReadPipe::close() {
  if (impl_) close_quietly(impl_->fd);
}

// ---- Process ----

struct Process::Impl {
  pid_t pid = -1;
  bool reaped = false;
  ~Impl() {
    if (pid > 0 && !reaped) reap_in_background(pid);
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

std::expected<int, std::string> Process::wait(Leftovers leftovers) {
  if (!impl_ || impl_->pid <= 0) return std::unexpected(describe(ECHILD));
  if (impl_->reaped) return std::unexpected(describe(ECHILD));
  if (leftovers == Leftovers::end) {
    // Exited but not yet reaped, the leader keeps its group's number ours to signal.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(describe(errno));
    }
    ::kill(-impl_->pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(impl_->pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    return std::unexpected(describe(errno));
  }
  impl_->reaped = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

void Process::terminate() {
  // Once the leader is reaped its number may be handed out again: never signal it then. Until
  // then the group id stays ours, even after the leader has exited.
  if (!impl_ || impl_->pid <= 0 || impl_->reaped) return;
  ::kill(-impl_->pid, SIGKILL);
}

// ---- starting ----

std::expected<Started, std::string> start_process(
    const std::filesystem::path& program, std::span<const std::string> args, ErrorOutput err,
    const std::optional<std::filesystem::path>& path_first) {
  // An argument is handed to the program as a C string: one holding NUL would arrive cut short,
  // "-P /tmp/x\0/etc" as "-P /tmp/x", so it is refused rather than changed.
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i].find('\0') != std::string::npos)
      return std::unexpected("Argument " + std::to_string(i + 1) +
                             " holds a NUL character, which a command line cannot carry.");
  // Close-on-exec from the start, so that a process started at the same moment by another
  // thread never inherits these pipes and holds them open.
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(describe(errno));
  if (err == ErrorOutput::pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    close_quietly(out_pipe[0]);
    close_quietly(out_pipe[1]);
    return std::unexpected(describe(e));
  }
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_quietly(*fd);
  };

  SpawnSetup setup;
  // The child leads a process group of its own, so that ending the job ends everything the
  // engine started; terminal signals meant for us do not reach it.
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  posix_spawnattr_setflags(&setup.attr, flags);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);

  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], 1);
  if (err == ErrorOutput::pipe) {
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }

  const std::string path = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> changed_environment;
  std::vector<char*> envp;
  if (path_first) {
    changed_environment = environment_with_path_first(*path_first);
    envp.reserve(changed_environment.size() + 1);
    for (auto& entry : changed_environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(),
                               path_first ? envp.data() : environ);
  if (rc != 0) {
    close_all();
    return std::unexpected(describe(rc));
  }
  close_quietly(out_pipe[1]);
  close_quietly(err_pipe[1]);

  auto process_impl = std::make_unique<Process::Impl>();
  process_impl->pid = pid;
  Started started{Process(std::move(process_impl)),
                  ExitWatch(std::make_shared<ExitWatch::Impl>(pid)), std::nullopt, std::nullopt};
  auto out_impl = std::make_unique<ReadPipe::Impl>();
  out_impl->fd = std::exchange(out_pipe[0], -1);
  started.out.emplace(std::move(out_impl));
  if (err == ErrorOutput::pipe) {
    auto err_impl = std::make_unique<ReadPipe::Impl>();
    err_impl->fd = std::exchange(err_pipe[0], -1);
    started.err.emplace(std::move(err_impl));
  }
  return started;
}

// ---- the file system and this program ----

void lower_thread_priority() {
  // On Linux the nice value belongs to the thread; the engines, started from other threads, keep
  // theirs.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::string engine_file_name() { return "yt-dlp"; }
std::string media_tool_file_name() { return "ffmpeg"; }

std::vector<std::filesystem::path> extra_engine_folders() {
  std::vector<std::filesystem::path> folders;
  const char* value = std::getenv("PATH");
  if (!value) return folders;
  std::string_view rest = value;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // Only absolute folders: an empty or relative entry would search the working folder.
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

std::optional<std::filesystem::path> resource_dir() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return (exe->parent_path().parent_path() / "lib" / "tolvane").lexically_normal();
}

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

}  // namespace tolvane::platform
