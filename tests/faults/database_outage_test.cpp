// The database stopped and started again under load: every answer comes
// soon, no failure is answered as a stored tracking write, nothing of the
// outage is stored, and once the database is back every route serves again
// without a restart.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/test_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::HttpConnection;
using test_support::HttpResponse;

// A failing database must not hold an answer back longer than this.
constexpr auto kAnswerBound = 10s;
// Each client begins the route table one place further on, so eight clients at work together call
// different routes.
constexpr int kClients = 8;
// Also the width of each client's own range of dates: client 3 uses days 150000 to 199999 after
// 2000-01-01, so no two clients write the same date. The highest day, 399999, falls in the year
// 3095, still four digits.
constexpr int kMaxRequestsPerClient = 50000;

// A route the clients call, and what it answers with a working database.
struct RouteCase {
  const char* name;
  // The request that carries the token; writes use the date they are given.
  std::string (*request)(const std::string& token, const std::string& date);
  // A 200 promises that the token is stored.
  bool storesToken;
  // Judges a whole answer, since for a read a 200 alone does not show that the rows came back.
  bool (*served)(const HttpResponse&);
};

bool Is200(const HttpResponse& r) {
  return r.status == 200;
}

// The rows that the database holds before the clients start.
constexpr const char* kSeedDate = "1999-12-31";
// The seeded date is the day before DateText(0), so no client write can land on these rows and
// change what the read routes expect.
constexpr const char* kSeed =
    "INSERT INTO tracking_categories (name, type) VALUES ('Kept', 'scale');"
    "INSERT INTO tracking_items (date, type, value) VALUES ('1999-12-31 00:00:00+00', 'mood', "
    "'kept');"
    "INSERT INTO journals (date, journal) VALUES ('1999-12-31', 'kept');"
    "INSERT INTO plan_days (date, morning) VALUES ('1999-12-31', '[\"kept\"]')";

// The search is case-sensitive: the category 'Kept' does not match, which is why the category
// route brings its own check.
bool HoldsKept(const HttpResponse& r) {
  return r.status == 200 && r.body.find("kept") != std::string::npos;
}

std::string Get(const std::string& path) {
  return test_support::FormatRequest("GET", path);
}

// A position in this table identifies a route in Exchange, in the counters and in the probe loop.
// The lambdas capture nothing, as they must to become plain function pointers.
const RouteCase kRoutes[] = {
    {"add inbox item",
     [](const std::string& t, const std::string&) {
       return test_support::FormatRequest("POST", "/api/v1/inbox/", "{\"item\":\"" + t + "\"}");
     },
     true, Is200},
    {"list inbox items",
     [](const std::string&, const std::string&) { return Get("/api/v1/inbox/"); }, false, Is200},
    {"delete inbox item",
     [](const std::string&, const std::string&) {
       // A fixed high id, not one from an earlier add: deleting a row that holds a token would
       // make the final check report an answered write as lost.
       return test_support::FormatRequest("DELETE", "/api/v1/inbox/999999");
     },
     false, Is200},
    {"write journal entry",
     [](const std::string& t, const std::string& date) {
       // The final query reads the token back from the journal column; the one in the thankful
       // list is not looked up.
       return test_support::FormatRequest(
           "POST", "/api/v1/journal/entry/",
           "{\"date\":\"" + date + "\",\"thankful\":[\"" + t + "\"],\"journal\":\"" + t + "\"}");
     },
     true, Is200},
    {"read journal entry",
     [](const std::string&, const std::string&) {
       return Get(std::string("/api/v1/journal/entry/") + kSeedDate);
     },
     false, HoldsKept},
    {"save day plan",
     [](const std::string& t, const std::string& date) {
       // The token must be the first element of morning, because the final query reads
       // morning->>0.
       return test_support::FormatRequest(
           "POST", "/api/v1/plan/day/entry/",
           "{\"date\":\"" + date + "\",\"morning\":[\"" + t + "\"]}");
     },
     true, Is200},
    {"read day plan",
     [](const std::string&, const std::string&) {
       return Get(std::string("/api/v1/plan/day/entry/") + kSeedDate);
     },
     false, HoldsKept},
    {"write tracking entry",
     [](const std::string& t, const std::string& date) {
       // Here the token travels as the item's type, the column that the final query selects from
       // tracking_items.
       return test_support::FormatRequest("POST", "/api/v1/tracking/entry",
                                          "{\"date\":\"" + date + "\",\"items\":[{\"date\":\"" +
                                              date + "\",\"type\":\"" + t +
                                              "\",\"value\":\"v\"}]}");
     },
     true, Is200},
    {"read tracking entry",
     [](const std::string&, const std::string&) {
       return Get(std::string("/api/v1/tracking/entry/") + kSeedDate);
     },
     false, HoldsKept},
    {"list tracking categories",
     [](const std::string&, const std::string&) { return Get("/api/v1/tracking/categories"); },
     false,
     [](const HttpResponse& r) {
       return r.status == 200 && r.body.find("\"name\":\"Kept\"") != std::string::npos;
     }},
};
constexpr std::size_t kRouteCount = std::size(kRoutes);

// The length check stops one quote from counting as both the opening and the closing one: a quote
// and a newline (2 characters) fail, an empty JSON string and a newline (3) pass.
bool IsJsonText(const std::string& body) {
  return body.size() >= 3 && body.front() == '"' && body.ends_with("\"\n");
}

struct Exchange {
  std::size_t route;
  std::string token;
  // Taken from the same steady clock as the test's own marks, so the phases can be told apart
  // afterwards by comparing times.
  Clock::time_point start, end;
  int status = 0;  // 0: no answer
  // Holds the error text instead when the status is 0.
  std::string body;
};

// What the clients tell the test while they run, so that each phase lasts
// until it has seen enough, however loaded the machine is.
struct Progress {
  std::atomic<bool> done = false;
  // Counts every finished exchange, also one that failed without an answer.
  std::atomic<int> answered = 0;
  // Requests that start after this point (steady-clock ticks) meet the outage.
  std::atomic<Clock::rep> outageFrom = std::numeric_limits<Clock::rep>::max();
  std::array<std::atomic<int>, kRouteCount> triedInOutage{};
};

// Waits until the condition holds, or the time is up; whether it holds.
template <class Condition>
bool WaitUntil(Condition condition, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Asks once more, so a condition met during the last sleep still counts. It is therefore
  // evaluated again after a success and must be one that stays true.
  return condition();
}

// Runs on its own thread and is the sole writer of its log, which therefore needs no lock; what
// the test reads meanwhile goes through the atomics in Progress.
void Client(int client, std::uint16_t port, Progress& progress, std::vector<Exchange>& log) {
  auto connection = std::make_unique<HttpConnection>(port);
  for (int seq = 0; seq < kMaxRequestsPerClient && !progress.done; ++seq) {
    Exchange e;
    // Client 3 at seq 9 calls route 12 % 10 = 2.
    e.route = static_cast<std::size_t>(client + seq) % kRouteCount;
    e.token = "c" + std::to_string(client) + "s" + std::to_string(seq);
    e.start = Clock::now();
    const std::string date = faults::DateText(client * kMaxRequestsPerClient + seq);
    auto answer = connection->SendRaw(kRoutes[e.route].request(e.token, date))
                      ? connection->ReadResponse()
                      : common::Result<HttpResponse>(common::Error("send failed"));
    e.end = Clock::now();
    if (answer) {
      e.status = answer->status;
      e.body = answer->body;
    } else {
      e.body = answer.error().text();
      // After a failure the old connection may be closed or hold part of an answer that the next
      // request would read as its own.
      connection = std::make_unique<HttpConnection>(port);
    }
    ++progress.answered;
    // Counted after the exchange has ended, so once the test sees a route here, that route has an
    // outcome from the outage in a log.
    if (e.start.time_since_epoch().count() > progress.outageFrom) ++progress.triedInOutage[e.route];
    log.push_back(std::move(e));
  }
}

TEST(DatabaseOutage, AnswersPromptlyAndServesAgainWhenTheDatabaseReturns) {
  test_support::PrivateCluster cluster;
  auto started = test_support::TestServer::Start(cluster.appSettings());
  ASSERT_TRUE(started) << started.error().text();
  auto server = std::move(*started);
  const std::uint16_t port = server->port();
  cluster.exec(kSeed);

  Progress progress;
  // Sized before the threads start, because each of them keeps a reference to its element.
  std::vector<std::vector<Exchange>> logs(kClients);
  Clock::time_point stopped, restarting, recovered;
  bool allServed = false;
  {
    // Leaving this block joins the clients, so the logs are complete and unshared when they are
    // read below.
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] { Client(c, port, progress, logs[c]); });
    // Failures in this block must not return early: the join would then wait for clients that were
    // not told to finish.
    EXPECT_TRUE(WaitUntil([&] { return progress.answered >= 4 * kClients; }, 30s));
    cluster.stop();
    // Read after stop() has returned, so a request caught by the shutdown itself is not held to
    // the answers expected of the outage.
    stopped = Clock::now();
    progress.outageFrom = stopped.time_since_epoch().count();
    EXPECT_TRUE(WaitUntil(
        [&] {
          return std::all_of(progress.triedInOutage.begin(), progress.triedInOutage.end(),
                             [](const std::atomic<int>& n) { return n > 0; });
        },
        30s))
        << "some route was not tried during the outage";
    // Read before start(), so an exchange that ended earlier lies wholly within the outage.
    restarting = Clock::now();
    cluster.start();

    // Every route, one after another, until each has been served once; bounded.
    std::vector<bool> served(kRouteCount, false);
    const auto deadline = Clock::now() + 20s;
    for (std::size_t i = 0; !allServed && Clock::now() < deadline; ++i) {
      const std::size_t route = i % kRouteCount;
      // A new connection for each probe keeps one failed exchange from spoiling the next.
      HttpConnection probe(port);
      if (probe.SendRaw(kRoutes[route].request("probe", "2100-01-01"))) {
        auto answer = probe.ReadResponse();
        if (answer && kRoutes[route].served(*answer)) served[route] = true;
      }
      allServed = std::find(served.begin(), served.end(), false) == served.end();
      // Pauses after a full pass over the routes, not after each probe.
      if (!allServed && route + 1 == kRouteCount) std::this_thread::sleep_for(50ms);
    }
    recovered = Clock::now();
    // Gives the clients time to start requests after the recovery mark, which the checks below
    // judge.
    std::this_thread::sleep_for(500ms);
    progress.done = true;
  }
  ASSERT_TRUE(allServed) << "some route does not serve 20 s after the database returned";

  std::vector<int> duringOutage(kRouteCount, 0);
  std::vector<std::string> outageTokens;
  std::vector<std::string> answeredWrites;
  for (const auto& log : logs) {
    for (const Exchange& e : log) {
      const RouteCase& route = kRoutes[e.route];
      SCOPED_TRACE(std::string(route.name) + " " + e.token);
      EXPECT_NE(e.status, 0) << "no answer: " << e.body;
      EXPECT_LT(e.end - e.start, kAnswerBound);
      // Collected from every phase, including requests that overlapped the stop or the restart.
      if (route.storesToken && e.status == 200) answeredWrites.push_back(e.token);
      // Exchanges that cross either edge are left out, since they may rightly succeed or fail.
      if (e.start > stopped && e.end < restarting) {
        ++duringOutage[e.route];
        outageTokens.push_back(e.token);
        EXPECT_EQ(e.status, 500) << e.body;
        EXPECT_TRUE(IsJsonText(e.body)) << e.body;
      }
      // Once every route served again, all of them keep serving.
      if (e.start > recovered) {
        EXPECT_TRUE(route.served({"", e.status, "", {}, e.body, {}})) << e.status << " " << e.body;
      }
    }
  }
  // Without this, a route with no exchange inside the outage would pass the loop above unchecked.
  for (std::size_t r = 0; r < kRouteCount; ++r)
    EXPECT_GT(duringOutage[r], 0) << kRoutes[r].name << " was not tried during the outage";

  std::set<std::string> stored;
  for (const auto& row :
       cluster.query("SELECT item FROM inboxes UNION ALL SELECT journal FROM journals UNION ALL "
                     "SELECT morning->>0 FROM plan_days UNION ALL SELECT type FROM tracking_items"))
    stored.insert(row.at(0).value_or(""));
  // Every write answered 200 is stored, whenever it came; none of the outage is.
  for (const std::string& token : answeredWrites) EXPECT_TRUE(stored.count(token)) << token;
  // Tokens of read routes are in this list too; their requests do not carry them.
  for (const std::string& token : outageTokens) EXPECT_FALSE(stored.count(token)) << token;
}

}  // namespace
