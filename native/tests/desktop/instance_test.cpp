// One window per data folder: the link a launch is given, the message a later launch sends, and
// the claim itself between two real processes (this program runs itself as the later launch).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/hand_over.h"
#include "platform/instance.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using namespace tolvane;
namespace fs = std::filesystem;
using Outcome = platform::Claim::Outcome;

TEST(LaunchLink, TakesOneWellFormedLink) {
  const std::string long_link = "https://example.org/" + std::string(4096 - 20, 'a');
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;  // nullopt: refused
  };
  const Case cases[] = {
      {{"https://example.org/v?id=1"}, "https://example.org/v?id=1"},
      {{"  https://example.org/ü\n"}, "https://example.org/ü"},
      {{long_link}, long_link},
      {{long_link + "a"}, std::nullopt},
      {{""}, std::nullopt},
      {{" \t"}, std::nullopt},
      {{"https://a.org/1 https://b.org/2"}, std::nullopt},
      {{"https://a.org/1\nhttps://b.org/2"}, std::nullopt},
      {{"https://a.org/\x01"}, std::nullopt},
      {{"https://a.org/\xc3"}, std::nullopt},
      {{"https://a.org/\xe2\x80\xa8x"}, std::nullopt},  // a line separator inside
      {{"--help"}, std::nullopt},
      {{"https://a.org/1", "https://b.org/2"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = desktop::launch_link(c.args);
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    if (c.link) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->value_or(""), *c.link);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_FALSE(got.error().empty());
    }
  }
  auto none = desktop::launch_link({});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST(HandOver, ReadsOnlyItsOwnMessage) {
  for (std::string link : {"", "https://example.org/v?id=1"})
    EXPECT_EQ(desktop::read_hand_over(desktop::hand_over_message(link)), link);
  const std::string message = desktop::hand_over_message("https://example.org/");
  for (std::string bad : {std::string(), std::string("https://example.org/"),
                          std::string("tolvane-open 2\nhttps://example.org/"),
                          message + " https://example.org/2", message + std::string(1, '\0'),
                          message + "\xff", message + std::string(desktop::max_hand_over_size, 'a'),
                          message.substr(0, message.size() - 25)})
    EXPECT_FALSE(desktop::read_hand_over(bad).has_value()) << bad;
}

// What a launch given `message` finds, in a process of its own.
int later_launch(const fs::path& dir, const std::string& link) {
  auto self = platform::executable_path();
  if (!self) return -1;
  std::vector<std::string> args{"--later-launch", platform::path_to_utf8(dir)};
  if (!link.empty()) args.push_back(link);
  auto started = platform::start_process(*self, args, platform::ErrorOutput::null_device);
  if (!started) return -1;
  std::atomic<int> code = -1;
  std::atomic<bool> done = false;
  std::thread waiter([&] {
    code = started->process.wait().value_or(-1);
    done = true;
  });
#ifdef _WIN32
  // The running instance takes messages on this thread, as a window's loop would.
  while (!done) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
#endif
  waiter.join();
  return code;
}

struct Heard {
  std::mutex mutex;
  std::vector<std::string> links;
  std::vector<std::string> take() {
    std::lock_guard hold(mutex);
    return std::exchange(links, {});
  }
};

class Claim : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tolvane-instance-" + std::to_string(
#ifdef _WIN32
                                                                 GetCurrentProcessId()
#else
                                                                 getpid()
#endif
                                                                     ));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

TEST_F(Claim, LaterLaunchesHandTheirLinkOverAndEnd) {
  // Left by a first window that was killed: in the way of nobody.
  std::ofstream(dir / "instance.sock") << "stale";
  auto first = platform::claim_instance(dir, desktop::hand_over_message(""));
  ASSERT_EQ(first.outcome, Outcome::first) << first.error;
  ASSERT_TRUE(first.error.empty()) << first.error;

  // Before the window listens, the link waits for it.
  EXPECT_EQ(later_launch(dir, "https://example.org/early"), 0);
  Heard heard;
  first.instance->receive([&](std::string link) {
    std::lock_guard hold(heard.mutex);
    heard.links.push_back(std::move(link));
  });
  EXPECT_EQ(heard.take(), std::vector<std::string>{"https://example.org/early"});

  EXPECT_EQ(later_launch(dir, "https://example.org/ü?x=1"), 0);
  EXPECT_EQ(later_launch(dir, ""), 0);  // "come to the front"
  EXPECT_EQ(heard.take(), (std::vector<std::string>{"https://example.org/ü?x=1", ""}));

  // A window that is closing takes nothing more: a launch meanwhile waits for it to end and
  // becomes the first itself, its link kept.
  first.instance->leave();
  std::atomic<int> code = -1;
  std::thread launch([&] { code = later_launch(dir, "https://example.org/late"); });
  first.instance.reset();
  launch.join();
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(heard.take().empty());
  auto again = platform::claim_instance(dir, desktop::hand_over_message(""));
  EXPECT_EQ(again.outcome, Outcome::first) << again.error;
}

// Sends raw bytes to the running instance: whether it took them.
bool send_raw(const fs::path& dir, const std::string& bytes, [[maybe_unused]] unsigned long kind) {
#ifdef _WIN32
  (void)dir;
  HWND window = nullptr;
  while ((window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr))) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    if (std::wstring_view(name).starts_with(L"TolvaneInstance-")) break;
  }
  if (!window) return false;
  COPYDATASTRUCT data{};
  data.dwData = kind;
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = const_cast<char*>(bytes.data());
  return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)) == TRUE;
#else
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (dir / "instance.sock").c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  // A peer may stop reading once the message is too long: what it answers is what counts.
  for (std::string_view rest = bytes; !rest.empty();) {
    ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  shutdown(fd, SHUT_WR);
  char answer = 0;
  bool taken = recv(fd, &answer, 1, 0) == 1 && answer == 'y';
  close(fd);
  return taken;
#endif
}

TEST_F(Claim, BadMessagesAreDroppedAndTheWindowStillListens) {
  auto first = platform::claim_instance(dir, desktop::hand_over_message(""));
  ASSERT_EQ(first.outcome, Outcome::first) << first.error;
  Heard heard;
  first.instance->receive([&](std::string link) {
    std::lock_guard hold(heard.mutex);
    heard.links.push_back(std::move(link));
  });
  constexpr unsigned long ours = 0x54764f70;
  const std::string good = desktop::hand_over_message("https://example.org/good");
  EXPECT_FALSE(send_raw(dir, "GET / HTTP/1.1\r\n\r\n", ours));
  EXPECT_FALSE(send_raw(dir, good + " https://example.org/second", ours));
  EXPECT_FALSE(send_raw(dir, good + "\xc3\x28", ours));
  EXPECT_FALSE(send_raw(dir, good + std::string(1 << 20, 'a'), ours));
#ifdef _WIN32
  EXPECT_FALSE(send_raw(dir, good, 1));  // another kind of WM_COPYDATA
#endif
  EXPECT_TRUE(heard.take().empty());
  EXPECT_TRUE(send_raw(dir, good, ours));
  EXPECT_EQ(heard.take(), std::vector<std::string>{"https://example.org/good"});
}

}  // namespace

// Run with --later-launch DIR [LINK]: claims DIR as a launch would, and exits with 0 when the
// link was handed over, 1 when the holder did not answer, 2 when this process became the first,
// 3 when nothing could be claimed.
int main(int argc, char** argv) {
  if (auto args = platform::program_arguments(argc, argv);
      args.size() >= 2 && args[0] == "--later-launch") {
    auto claim =
        platform::claim_instance(platform::path_from_utf8(args[1]),
                                 desktop::hand_over_message(args.size() > 2 ? args[2] : ""));
    switch (claim.outcome) {
      case Outcome::handed_over:
        return 0;
      case Outcome::unreachable:
        return 1;
      case Outcome::first:
        return 2;
      case Outcome::unguarded:
        return 3;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
