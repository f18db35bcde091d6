// Clients that open connections and never finish their requests (headers announcing large
// bodies and nothing more, chunked headers with no chunk, half headers, bodies trickled a
// byte at a time, large bodies that fill the request budget and stop) keep no ordinary
// request from being answered; the large bodies, sent on, are all stored.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;

// Far above a loaded server's answer time: the requests are to be answered at all while the
// hostile clients hold on, not within a given time.
constexpr auto kAnswerWait = 20s;
constexpr std::size_t kBudget = 24u << 20;
// Large bodies that together overrun the budget when each has sent all but its last MiB.
constexpr int kLarge = 6;
constexpr std::size_t kLargeBody = 5u << 20;

const std::string kAnnouncer =
    "POST /api/v1/journal/entry/ HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
    "Content-Length: 8388608\r\n\r\n";
const std::string kChunked =
    "POST /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kHalfHeader = "GET /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\nAcc";

struct Case {
  const char* name;
  std::optional<std::string> token;  // the ordinary clients' only; the hostile send none
};

std::vector<faults::RawSocket> Open(std::uint16_t port, int count, const std::string& bytes) {
  std::vector<faults::RawSocket> sockets;
  for (int i = 0; i < count; ++i) {
    sockets.emplace_back(port);
    EXPECT_TRUE(sockets.back().send(bytes)) << "socket " << i;
  }
  return sockets;
}

int Status(std::uint16_t port, const std::string& request) {
  HttpConnection connection(port, std::chrono::duration_cast<std::chrono::seconds>(kAnswerWait));
  if (!connection.SendRaw(request)) return 0;
  auto answer = connection.ReadResponse();
  return answer ? answer->status : 0;
}

TEST(HostileClients, OrdinaryRequestsAreAnsweredWhileOthersHoldConnections) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Both ends of every connection live on this machine, the server's in a child.
  constexpr rlim_t kNeeded = 2048;
  if (limit.rlim_max < kNeeded) GTEST_SKIP() << "The descriptor limit is below " << kNeeded << ".";
  const rlimit previous = limit;
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

  const std::vector<Case> cases = {
      {"an open API", std::nullopt},
      {"an access token set", std::string(40, 't')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TestDatabase db;
    app::Settings settings = db.appSettings();
    settings.requestBudget = kBudget;
    settings.apiToken = c.token;
    const std::uint16_t port = faults::ListenOnFreePort(settings);
    auto child = faults::ChildProcess::Server(settings);
    ASSERT_TRUE(child->awaitListening(port, 60s)) << child->output();
    std::vector<kovoapi::Header> auth;
    if (c.token) auth.push_back({"Authorization", "Bearer " + *c.token});

    std::vector<faults::RawSocket> announcers = Open(port, 300, kAnnouncer);
    std::vector<faults::RawSocket> chunked = Open(port, 100, kChunked);
    std::vector<faults::RawSocket> halves = Open(port, 300, kHalfHeader);
    std::vector<faults::RawSocket> tricklers = Open(port, 100, kAnnouncer);
    std::atomic<bool> done = false;
    std::thread trickle([&] {
      while (!done) {
        for (faults::RawSocket& s : tricklers) s.send("x");
        std::this_thread::sleep_for(100ms);
      }
    });
    // Each sends all but the last MiB of its body, which waits until the test lets it go.
    std::atomic<bool> finish = false;
    std::vector<int> largeStatus(kLarge, 0);
    std::vector<std::thread> large;
    for (int i = 0; i < kLarge; ++i) {
      large.emplace_back([&, i] {
        const std::string request = test_support::FormatRequest(
            "POST", "/api/v1/journal/entry/", faults::JournalBody(i, kLargeBody), auth);
        const std::size_t first = request.size() - (1u << 20);
        HttpConnection connection(port, 120s);
        if (!connection.SendRaw(std::string_view(request).substr(0, first))) return;
        while (!finish) std::this_thread::sleep_for(10ms);
        if (!connection.SendRaw(std::string_view(request).substr(first))) return;
        auto answer = connection.ReadResponse();
        largeStatus[i] = answer ? answer->status : 0;
      });
    }
    std::this_thread::sleep_for(1s);

    const std::string list = test_support::FormatRequest("GET", "/api/v1/inbox/", {}, auth);
    EXPECT_EQ(Status(port, list), 200);
    EXPECT_EQ(Status(port, test_support::FormatRequest("POST", "/api/v1/journal/entry/",
                                                       faults::JournalBody(100, 300), auth)),
              200);
    std::vector<int> statuses(20, 0);
    {
      std::vector<std::jthread> clients;
      for (int& status : statuses) clients.emplace_back([&] { status = Status(port, list); });
    }
    EXPECT_EQ(statuses, std::vector<int>(20, 200));
    // A hostile client sends no token: answered 401 as soon as its request is whole.
    if (c.token) {
      EXPECT_EQ(Status(port, test_support::FormatRequest("GET", "/api/v1/inbox/")), 401);
    }

    finish = true;
    for (std::thread& t : large) t.join();
    done = true;
    trickle.join();
    EXPECT_EQ(largeStatus, std::vector<int>(kLarge, 200));
    EXPECT_TRUE(child->running()) << child->output();
    // Every large entry is stored whole: its text is the body less the JSON around it.
    const std::string body = faults::JournalBody(0, kLargeBody);
    const std::size_t text = body.rfind('"') - body.find(R"("journal":")") - 11;
    EXPECT_EQ(db.query("SELECT count(*) FROM journals WHERE length(journal) = $1",
                       {std::to_string(text)}),
              (test_support::Rows{{std::to_string(kLarge)}}));
  }
  setrlimit(RLIMIT_NOFILE, &previous);
}

}  // namespace
