// The real binary with its built-in settings: database on localhost:15432 as
// kovo/kovo, listening on 0.0.0.0:8080. Skipped when either port is taken.
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// CTest reports a test that exits with this status as skipped.
constexpr int kSkipped = 77;

// Only a taken port counts; an address the host lacks (no IPv6) is no obstacle.
bool PortFree(const char* address, unsigned short port) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address(address), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  return ec != asio::error::address_in_use;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The server process with standard output and standard error in one pipe;
// killed and reaped when the object goes.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& password) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    output_ = std::make_unique<FileDescriptor>(fds[0]);
    FileDescriptor writeEnd(fds[1]);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "KOVO_DB_PASSWORD=", 17) != 0) environment.emplace_back(*entry);
    }
    environment.push_back("KOVO_DB_PASSWORD=" + password);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string binary = KOVO_BINARY;
    char* argv[] = {binary.data(), nullptr};
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("Cannot start " + binary + ": " + std::strerror(rc));
  }

  ~ServerProcess() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Reads the output until it holds the text, the process closes it, or a
  // minute passes; true when the text came.
  bool awaitOutput(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (output().find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  // What the process wrote so far, after reading what is waiting.
  const std::string& output() {
    while (readSome(0)) {
    }
    return output_text_;
  }

 private:
  bool readSome(int timeoutMs) {
    pollfd fd{output_->get(), POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(output_->get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    output_text_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  std::unique_ptr<FileDescriptor> output_;
  std::string output_text_;
};

// "Starting server." comes just before the listener opens, so a refused
// connection is tried again for a while.
std::string Get(const std::string& target) {
  asio::io_context io;
  tcp::socket socket(io);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 8080);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  boost::system::error_code ec;
  while (socket.connect(endpoint, ec),
         ec == asio::error::connection_refused && std::chrono::steady_clock::now() < deadline) {
    socket.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ec) return "no connection: " + ec.message();
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string response;
  asio::read(socket, asio::dynamic_buffer(response), ec);
  return response;
}

TEST(Smoke, BuiltInSettingsServeAnUnknownPathWith404) {
  // The binary connects to localhost, which may be ::1 before 127.0.0.1.
  if (!PortFree("0.0.0.0", 8080) || !PortFree("127.0.0.1", 15432) || !PortFree("::1", 15432)) {
    GTEST_SKIP() << "Port 8080 or 15432 is in use.";
  }
  PrivateCluster cluster(15432);
  ServerProcess server(cluster.password());
  ASSERT_TRUE(server.awaitOutput("Starting server.\n")) << server.output();

  const std::string response = Get("/no/such/path");
  EXPECT_EQ(response.substr(0, 13), "HTTP/1.1 404 ") << response;

  EXPECT_NE(server.output().find("Connected to database.\n"), std::string::npos);
  EXPECT_EQ(server.output().find(cluster.password()), std::string::npos)
      << "The password shows in the output.";
}

}  // namespace
}  // namespace test_support

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  if (failed == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
    return test_support::kSkipped;
  }
  return failed;
}
