// Connections that stall or idle, and a process out of descriptors, do not
// keep the server from answering others.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/test_server.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::HttpConnection;

// Far above a loaded server's answer time; below it no client is kept waiting.
constexpr auto kPrompt = 5s;

const std::string kListRequest = test_support::FormatRequest("GET", "/api/v1/inbox/");

// One request over a fresh connection; its status, or 0 when it was not answered.
int Exchange(std::uint16_t port, const std::string& request, Clock::duration& took) {
  const auto start = Clock::now();
  HttpConnection connection(port);
  int status = 0;
  if (connection.SendRaw(request)) {
    auto answer = connection.ReadResponse();
    if (answer) status = answer->status;
  }
  took = Clock::now() - start;
  return status;
}

TEST(ConnectionLoad, StalledAndIdleConnectionsDoNotDelayOthers) {
  constexpr int kStalled = 1000;
  constexpr int kIdle = 1000;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Both ends of every connection live in this process, and the pool needs a few more.
  const rlim_t needed = 2 * (kStalled + kIdle) + 512;
  if (limit.rlim_max < needed) GTEST_SKIP() << "The descriptor limit is below " << needed << ".";
  const rlimit previous = limit;
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

  {
    test_support::TestDatabase db;
    auto started = test_support::TestServer::Start(db.appSettings());
    ASSERT_TRUE(started) << started.error().text();
    auto server = std::move(*started);
    const std::uint16_t port = server->port();

    std::vector<faults::RawSocket> stalled;
    stalled.reserve(kStalled);
    for (int i = 0; i < kStalled; ++i) {
      stalled.emplace_back(port);
      ASSERT_TRUE(stalled.back().connected()) << i;
      ASSERT_TRUE(stalled.back().send("GET /api/v1/inbox/ HT"));
    }
    std::vector<std::unique_ptr<HttpConnection>> idle;
    for (int i = 0; i < kIdle; ++i) {
      idle.push_back(std::make_unique<HttpConnection>(port));
      ASSERT_TRUE(idle.back()->SendRaw(kListRequest)) << i;
      auto answer = idle.back()->ReadResponse();
      ASSERT_TRUE(answer) << i << ": " << answer.error().text();
      ASSERT_EQ(answer->status, 200);
    }

    const std::string add =
        test_support::FormatRequest("POST", "/api/v1/inbox/", R"({"item":"while others wait"})");
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE(i);
      Clock::duration took{};
      EXPECT_EQ(Exchange(port, i % 2 ? add : kListRequest, took), 200);
      EXPECT_LT(took, kPrompt);
    }

    // The waiting connections were kept, not dropped: each still gets its answer.
    for (int i = 0; i < kIdle; i += 100) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(idle[i]->SendRaw(kListRequest));
      auto answer = idle[i]->ReadResponse();
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(std::count(answer->body.begin(), answer->body.end(), '{'), 10);
    }
    for (int i = 0; i < kStalled; i += 100) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(stalled[i].send("TP/1.1\r\nHost: x\r\n\r\n"));
      EXPECT_TRUE(stalled[i].answeredWithin(kPrompt));
    }
  }
  setrlimit(RLIMIT_NOFILE, &previous);
}

// Requests that need no database, so that only the descriptors of the
// connections count.
const std::string kNoRoute = test_support::FormatRequest("GET", "/no/such/route");

TEST(ConnectionLoad, OutOfDescriptorsNeitherSpinsNorStopsAccepting) {
  test_support::TestDatabase db;
  app::Settings settings = db.appSettings();
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  auto child = faults::ChildProcess::Server(settings);
  ASSERT_TRUE(child->awaitListening(port, 60s)) << child->output();
  // The first request opens the pool's connection, which then stays.
  Clock::duration took{};
  ASSERT_EQ(Exchange(port, kListRequest, took), 200);

  constexpr int kSpare = 16;
  const auto cap = static_cast<rlim_t>(faults::LimitLeavingFree(child->pid(), kSpare));
  const rlimit low{cap, cap};
  ASSERT_EQ(prlimit(child->pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  // More connections than descriptors are left; the kernel queues the rest.
  std::vector<faults::RawSocket> clients;
  for (int i = 0; i < kSpare + 24; ++i) {
    clients.emplace_back(port);
    ASSERT_TRUE(clients.back().connected()) << i;
    ASSERT_TRUE(clients.back().send(kNoRoute));
  }
  const int answered = faults::CountAnswered(clients, 1s);
  ASSERT_GT(answered, 0);
  ASSERT_LT(answered, static_cast<int>(clients.size())) << "the limit was not reached";

  const auto cpuBefore = faults::CpuTime(child->pid());
  std::this_thread::sleep_for(1s);
  const auto cpuUsed = faults::CpuTime(child->pid()) - cpuBefore;
  EXPECT_LT(cpuUsed, 500ms) << "the server spins while it cannot accept";
  ASSERT_TRUE(child->running()) << child->output();

  // Freeing descriptors lets the queued connections in; the last one is served.
  faults::RawSocket queued = std::move(clients.back());
  clients.clear();
  EXPECT_TRUE(queued.answeredWithin(kPrompt));
  EXPECT_EQ(Exchange(port, kNoRoute, took), 404);
  EXPECT_LT(took, kPrompt);
  EXPECT_EQ(Exchange(port, kListRequest, took), 200);
  EXPECT_TRUE(child->running()) << child->output();
}

}  // namespace
