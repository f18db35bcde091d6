// The server started as systemd starts a Type=notify service with a watchdog: it says READY=1
// once it listens, sends keep-alives, and says STOPPING=1 at the first signal.
#include "tests/faults/fault_support.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

// A datagram socket where systemd would listen for the service's notifications.
class NotifySocket {
 public:
  NotifySocket() {
    path_ = std::filesystem::temp_directory_path() /
            ("kovo-notify-" + std::to_string(::getpid()) + ".sock");
    std::filesystem::remove(path_);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind the notification socket");
  }
  ~NotifySocket() {
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  std::string path() const { return path_.string(); }

  // The next notification within the time, or none.
  std::optional<std::string> Next(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buffer[256];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }
  // Waits for the notification, passing over others; how many keep-alives came meanwhile.
  std::optional<int> Await(const std::string& wanted, std::chrono::milliseconds limit) {
    int keepAlives = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<std::string> got = Next(100ms);
      if (!got) continue;
      if (*got == wanted) return keepAlives;
      if (*got == "WATCHDOG=1") ++keepAlives;
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

TEST(ServiceManager, ReadyOnceListeningKeepAlivesThenStoppingAtTheSignal) {
  test_support::TestDatabase db;
  app::Settings settings = db.appSettings();
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  NotifySocket notify;
  faults::Environment env = faults::ServerEnvironment(settings);
  env.emplace_back("NOTIFY_SOCKET", notify.path());
  env.emplace_back("WATCHDOG_USEC", "100000");  // a keep-alive every 50 ms
  faults::ChildProcess server(std::filesystem::read_symlink("/proc/self/exe"), env);

  ASSERT_TRUE(notify.Await("READY=1", 60s).has_value()) << server.output();
  EXPECT_TRUE(faults::Listening(port));
  // Several keep-alives come while it serves.
  int keepAlives = 0;
  for (int i = 0; i < 200 && keepAlives < 3; ++i)
    if (notify.Next(100ms) == std::optional<std::string>("WATCHDOG=1")) ++keepAlives;
  EXPECT_EQ(keepAlives, 3) << server.output();

  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  EXPECT_TRUE(notify.Await("STOPPING=1", 10s).has_value()) << server.output();
  EXPECT_EQ(server.waitForExit(20s), std::optional<int>(0)) << server.output();
}

}  // namespace
