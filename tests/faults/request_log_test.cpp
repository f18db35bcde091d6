// The request log under load on every event loop: one line for each request answered, each
// connection's lines in the order of its answers, none lost, also of the requests answered
// while the server stops.
#include "common/cpu_budget.hpp"
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;

// A route that answers without the database, so that the requests come as fast as the
// loops serve them.
std::string MonthTarget(int client, int seq) {
  return "/api/v1/plan/month/entry/2024-01-01?c=" + std::to_string(client) +
         "&n=" + std::to_string(seq);
}

// Everything the pipe gives until the writer closes it.
std::string ReadToEnd(int fd) {
  std::string all;
  char chunk[64 * 1024];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 20000) > 0) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
  }
  return all;
}

TEST(RequestLog, KeepsOneLinePerAnsweredRequestInOrderOnEveryLoopThroughTheStop) {
  test_support::TestDatabase db;
  app::Settings settings = db.appSettings();
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  auto child = faults::ChildProcess::Server(settings, faults::ErrorOutput::kPipe);
  ASSERT_TRUE(child->awaitListening(port, 60s)) << child->output();
  // The listener hands connections to the loops in turn, so each loop serves several.
  const int clients = 3 * static_cast<int>(common::UsableCpus());
  std::atomic<bool> stop = false;
  std::vector<std::atomic<int>> answered(static_cast<std::size_t>(clients));
  std::atomic<int> failedBeforeStop = 0;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      HttpConnection connection(port);
      // Two requests at a time: a loop then has several lines to gather in one turn.
      for (int n = 0;; n += 2) {
        const bool sent =
            !!connection.SendRaw(test_support::FormatRequest("GET", MonthTarget(c, n)) +
                                 test_support::FormatRequest("GET", MonthTarget(c, n + 1)));
        for (int i = 0; i < 2; ++i) {
          auto answer = sent ? connection.ReadResponse()
                             : common::Result<test_support::HttpResponse>(common::Error("send"));
          if (!answer || answer->status != 501) {
            if (!stop) ++failedBeforeStop;
            return;
          }
          ++answered[static_cast<std::size_t>(c)];
          const std::string* closing = answer->header("Connection");
          if (closing != nullptr && *closing == "close") return;
        }
      }
    });
  }
  std::this_thread::sleep_for(2s);
  // The stop comes while every connection has requests on their way.
  stop = true;
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  const std::string log = ReadToEnd(child->stderrPipe());
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(child->waitForExit(10s), std::optional<int>(0));
  EXPECT_EQ(failedBeforeStop, 0);

  const std::size_t stopped = log.find(" Server stopped.\n");
  ASSERT_NE(stopped, std::string::npos);
  std::map<int, int> next;
  std::istringstream lines(log);
  std::string line;
  std::size_t at = 0;
  int total = 0;
  while (std::getline(lines, line)) {
    const std::size_t route = line.find(" GET /api/v1/plan/month/entry/2024-01-01?c=");
    at += line.size() + 1;
    if (route == std::string::npos) continue;
    EXPECT_LT(at, stopped) << "a request's line after the stop's last: " << line;
    int client = -1;
    int seq = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + route,
                          " GET /api/v1/plan/month/entry/2024-01-01?c=%d&n=%d", &client, &seq),
              2)
        << line;
    ASSERT_EQ(seq, next[client]) << "client " << client << " lost or reordered a line: " << line;
    ++next[client];
    ++total;
  }
  int answeredTotal = 0;
  for (int c = 0; c < clients; ++c) {
    EXPECT_EQ(next[c], answered[static_cast<std::size_t>(c)]) << "client " << c;
    answeredTotal += answered[static_cast<std::size_t>(c)];
  }
  EXPECT_EQ(total, answeredTotal);
  EXPECT_GT(answeredTotal, 1000) << "too little load to tell";
}

}  // namespace
