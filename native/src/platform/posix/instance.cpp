#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "desktop/hand_over.h"

namespace tolvane::platform {

namespace {

constexpr const char* lock_name = "instance.lock";
constexpr const char* socket_name = "instance.sock";
// How long a later launch keeps trying to reach a window that is still starting, and how long
// either side waits for the other once connected.
constexpr auto reach_for = std::chrono::seconds(10);
constexpr int answer_seconds = 10;
constexpr int read_seconds = 2;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void set_timeouts(int fd, int seconds) {
  timeval limit{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Runs `call` with the data folder as the working folder: the socket is named relative to it,
// so that a long folder path never outgrows sun_path. Only while no other thread runs.
template <class Call>
int in_folder(int dir, Call call) {
  int back = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (back < 0 || fchdir(dir) != 0) {
    if (back >= 0) close(back);
    return -1;
  }
  int result = call();
  int saved = errno;
  if (fchdir(back) != 0) {
    // The old working folder has gone; nothing in the program depends on it.
  }
  close(back);
  errno = saved;
  return result;
}

sockaddr_un socket_address() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_name, sizeof address.sun_path - 1);
  return address;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class SocketInstance final : public Instance {
 public:
  SocketInstance(int dir, int lock, int listener) : dir_(dir), lock_(lock), listener_(listener) {
    if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~SocketInstance() override {
    leave();
    close(lock_);
    close(dir_);
  }

  void leave() override {
    if (listener_ < 0) return;
    unlinkat(dir_, socket_name, 0);
    shutdown(listener_, SHUT_RDWR);  // wakes accept; waiting connections are reset
    thread_.join();
    close(listener_);
    listener_ = -1;
  }

  void receive(Receiver receiver) override {
    std::vector<std::string> waiting;
    {
      std::lock_guard hold(mutex_);
      receiver_ = receiver;
      waiting.swap(waiting_);
    }
    for (auto& link : waiting) receiver(std::move(link));
  }

 private:
  void serve() {
    for (;;) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
            errno == ENOBUFS || errno == ENOMEM)
          continue;
        return;  // shut down
      }
      take(fd);
      close(fd);
    }
  }

  // One later launch's message: only from this user, of bounded size and read within a few
  // seconds; answered "y" when taken and "n" when not.
  void take(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) return;
    set_timeouts(fd, read_seconds);
    std::string bytes;
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;  // too slow, or gone
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (bytes.size() > desktop::max_hand_over_size) break;
    }
    auto link = desktop::read_hand_over(bytes);
    if (link) deliver(std::move(*link));
    // Answered once taken: the later launch ends only when its link is in hand.
    write_all(fd, link ? "y" : "n");
  }

  void deliver(std::string link) {
    Receiver receiver;
    {
      std::lock_guard hold(mutex_);
      if (!receiver_) return waiting_.push_back(std::move(link));
      receiver = receiver_;
    }
    receiver(std::move(link));
  }

  int dir_, lock_, listener_;
  std::thread thread_;
  std::mutex mutex_;
  Receiver receiver_;
  std::vector<std::string> waiting_;
};

// The listening socket beside the lock, or -1.
int listen_beside(int dir) {
  return in_folder(dir, [] {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Whatever is there was left by a process that held the lock before.
    unlink(socket_name);
    sockaddr_un address = socket_address();
    // Nobody but the user may connect (the peer's user is checked as well).
    mode_t mask = umask(0077);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    umask(mask);
    if (bound != 0 || listen(fd, 16) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  });
}

enum class Sent { taken, refused, absent };

Sent send_message(int dir, std::string_view message) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Sent::absent;
  sockaddr_un address = socket_address();
  int connected = in_folder(
      dir, [&] { return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address); });
  if (connected != 0) {
    close(fd);
    return Sent::absent;
  }
  set_timeouts(fd, answer_seconds);
  char answer = 0;
  bool sent = write_all(fd, message) && shutdown(fd, SHUT_WR) == 0;
  ssize_t n = -1;
  while (sent && (n = recv(fd, &answer, 1, 0)) < 0 && errno == EINTR) {
  }
  close(fd);
  // No answer at all: the holder is closing (or too slow), and is tried again.
  if (n != 1) return Sent::absent;
  return answer == 'y' ? Sent::taken : Sent::refused;
}

}  // namespace

Claim claim_instance(const std::filesystem::path& data_dir, std::string_view message) {
  using Outcome = Claim::Outcome;
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  int dir = open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {Outcome::unguarded, nullptr, errno_text(data_dir.c_str())};
  int lock = openat(dir, lock_name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) {
    Claim claim{Outcome::unguarded, nullptr, errno_text(lock_name)};
    close(dir);
    return claim;
  }
  const auto deadline = std::chrono::steady_clock::now() + reach_for;
  for (;;) {
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
      int listener = listen_beside(dir);
      std::string why = listener < 0 ? errno_text("the socket for later launches") : "";
      return {Outcome::first, std::make_unique<SocketInstance>(dir, lock, listener), why};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      Claim claim{Outcome::unguarded, nullptr, errno_text(lock_name)};
      close(lock);
      close(dir);
      return claim;
    }
    // Held: the holder may not have its socket up yet, or may be ending (and letting go).
    Sent sent = send_message(dir, message);
    if (sent != Sent::absent || std::chrono::steady_clock::now() > deadline) {
      close(lock);
      close(dir);
      if (sent == Sent::taken) return {Outcome::handed_over, nullptr, {}};
      return {Outcome::unreachable, nullptr,
              sent == Sent::refused ? "the running window did not take the message"
                                    : "the running window does not answer"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

}  // namespace tolvane::platform
