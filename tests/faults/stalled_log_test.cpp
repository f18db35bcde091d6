// A reader of the process log that stops reading holds up the requests that log, never
// the threads that serve them, and costs a bounded queue; no line is lost.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;

// The padding makes each line long, so a few thousand lines fill the log's queue.
std::string ListTarget(int client, int seq) {
  return "/api/v1/inbox/?c=" + std::to_string(client) + "&n=" + std::to_string(seq) +
         "&pad=" + std::string(8000, 'p');
}

// Reads what is in the pipe now, waiting at most the time for the first bytes.
std::string ReadAvailable(int fd, std::chrono::milliseconds wait) {
  std::string all;
  char chunk[64 * 1024];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, static_cast<int>(all.empty() ? wait.count() : 200)) > 0) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
  }
  return all;
}

TEST(StalledLog, RequestsWaitForTheReaderWithoutBlockingAnEventLoop) {
  constexpr int kClients = 8;
  test_support::TestDatabase db;
  app::Settings settings = db.appSettings();
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  auto child = faults::ChildProcess::Server(settings, faults::ErrorOutput::kPipe);
  ASSERT_TRUE(child->awaitListening(port, 60s)) << child->output();
  const std::string startup = ReadAvailable(child->stderrPipe(), 1s);
  ASSERT_NE(startup.find("Starting server."), std::string::npos) << startup;
  const std::size_t residentBefore = faults::ResidentBytes(child->pid());

  std::atomic<bool> stop = false;
  std::vector<std::atomic<int>> answered(kClients);
  std::atomic<int> failed = 0;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      HttpConnection connection(port);
      for (int n = 0; !stop; ++n) {
        auto answer = connection.SendRaw(test_support::FormatRequest("GET", ListTarget(c, n)))
                          ? connection.ReadResponse()
                          : common::Result<test_support::HttpResponse>(common::Error("send"));
        if (!answer || answer->status != 200) {
          ++failed;
          return;
        }
        ++answered[c];
      }
    });
  }
  // The queue of 8 MiB holds about a thousand of these lines: well past it, nothing moves.
  auto total = [&answered] {
    int sum = 0;
    for (const auto& a : answered) sum += a;
    return sum;
  };
  int last = -1;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline && total() != last;) {
    last = total();
    std::this_thread::sleep_for(1s);
  }
  ASSERT_EQ(total(), last) << "the requests never waited for the log";
  ASSERT_GT(last, 500);

  EXPECT_EQ(faults::ThreadsWritingTo(child->pid(), STDERR_FILENO),
            std::vector<std::string>{"log writer"})
      << "only the log's own thread may wait for the reader";
  // A request that logs nothing is answered meanwhile.
  const test_support::HttpResponse noRoute = test_support::Send(port, "GET", "/no/such/route");
  EXPECT_EQ(noRoute.status, 404);
  // While the reader stays away, the memory stays put: the queue is full and the requests
  // wait. The bound allows for the queue, the line being written, what the waiting requests
  // hold and a sanitizer's quarantine of freed memory.
  const std::size_t residentStalled = faults::ResidentBytes(child->pid());
  std::this_thread::sleep_for(2s);
  const std::size_t residentLater = faults::ResidentBytes(child->pid());
  EXPECT_LT(residentLater, residentStalled + (4u << 20));
  EXPECT_LT(residentLater, residentBefore + (160u << 20));

  stop = true;
  std::string log;
  for (std::string more; !(more = ReadAvailable(child->stderrPipe(), 2s)).empty();) log += more;
  for (std::thread& t : clients) t.join();
  log += ReadAvailable(child->stderrPipe(), 500ms);
  EXPECT_EQ(failed, 0);

  std::istringstream lines(log);
  std::map<int, int> next;
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t at = line.find(" GET /api/v1/inbox/?c=");
    ASSERT_NE(at, std::string::npos) << line.substr(0, 200);
    int client = -1;
    int seq = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + at, " GET /api/v1/inbox/?c=%d&n=%d", &client, &seq), 2);
    ASSERT_EQ(line.substr(at + 5, ListTarget(client, seq).size()), ListTarget(client, seq))
        << "a line was cut or mixed";
    ASSERT_EQ(seq, next[client]) << "client " << client << " lost or reordered a line";
    ++next[client];
  }
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(next[c], answered[c]) << "client " << c;
}

}  // namespace
