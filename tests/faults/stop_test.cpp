// The server stopped by SIGTERM: it answers what it has read, stores every write it
// answered, and ends; a second signal ends it at once.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/lock_holder.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/pooler.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;
using test_support::HttpResponse;

constexpr int kClients = 64;

// Whether the condition comes to hold within the limit, looked at every 10 ms.
bool HoldsWithin(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms))
    if (holds()) return true;
  return holds();
}

// What the clients sent and were answered.
struct Outcome {
  // Guards the other members while clients run; the test reads them after the threads are joined.
  std::mutex mutex;
  std::set<std::string> sent;
  std::set<std::string> acknowledged;
  std::vector<std::string> failures;  // answers but 200, and exchanges without an answer
  int closedByServer = 0;             // connections whose last answer said it closes
};

// Adds notes on one persistent connection until the server says it closes it.
void Client(int client, std::uint16_t port, Outcome& out) {
  // The loop has no limit of its own. It ends when an answer carries "Connection: close" or an
  // exchange fails, so the test relies on the stopping server to end its clients.
  HttpConnection connection(port);
  for (int seq = 0;; ++seq) {
    const std::string token = "c" + std::to_string(client) + "s" + std::to_string(seq);
    {
      // Recorded before sending, so that a note stored without its answer being received still
      // counts as sent.
      std::lock_guard lock(out.mutex);
      out.sent.insert(token);
    }
    auto sent = connection.SendRaw(
        test_support::FormatRequest("POST", "/api/v1/inbox/", "{\"item\":\"" + token + "\"}"));
    // A send error is passed on as the answer, so both kinds of failure are reported below.
    auto answer = sent ? connection.ReadResponse() : common::Result<HttpResponse>(sent.error());
    std::lock_guard lock(out.mutex);
    if (!answer) {
      out.failures.push_back(token + ": " + answer.error().text());
      return;
    }
    if (answer->status != 200) {
      out.failures.push_back(token + ": " + std::to_string(answer->status) + " " + answer->body);
      return;
    }
    // Comes before the look at the header: the answer that announces the close also confirms a
    // write, which must be stored.
    out.acknowledged.insert(token);
    const std::string* connectionHeader = answer->header("Connection");
    if (connectionHeader != nullptr && *connectionHeader == "close") {
      ++out.closedByServer;
      return;
    }
  }
}

TEST(StoppedServer, AnswersEveryRequestItReadAndStoresEveryWriteItAnswered) {
  test_support::TestDatabase db;
  test_support::Pooler pooler(4);
  app::Settings settings = pooler.appSettings(db);
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  auto server = faults::ChildProcess::Server(settings);
  ASSERT_TRUE(server->awaitListening(port, 60s)) << server->output();

  Outcome out;
  std::optional<int> status;
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) clients.emplace_back([&, c] { Client(c, port, out); });
    // The stop comes under load: writes answered on the connections, more on their way.
    EXPECT_TRUE(HoldsWithin(
        [&] {
          std::lock_guard lock(out.mutex);
          return out.acknowledged.size() >= 2 * std::size_t{kClients};
        },
        30s))
        << "the clients' writes were not answered";
    ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
    status = server->waitForExit(20s);
  }
  EXPECT_EQ(status, std::optional<int>(0)) << server->output();
  EXPECT_TRUE(out.failures.empty())
      << out.failures.size() << " failed, the first " << out.failures.front();
  EXPECT_EQ(out.closedByServer, kClients);
  EXPECT_NE(server->output().find("Server stopped.\n"), std::string::npos) << server->output();

  std::map<std::string, int> stored;  // note: rows holding it
  for (const auto& row : db.query("SELECT item FROM inboxes")) ++stored[row.at(0).value_or("")];
  for (const auto& [item, count] : stored) {
    EXPECT_TRUE(out.sent.count(item)) << "never sent: " << item;
    EXPECT_EQ(count, 1) << item;
  }
  for (const std::string& token : out.acknowledged) EXPECT_EQ(stored[token], 1) << token;
  EXPECT_GT(out.acknowledged.size(), std::size_t{kClients});
}

// A write that cannot finish while the test holds a lock on the notes' table.
class HeldWriteTest : public testing::Test {
 protected:
  void SetUp() override {
    settings_ = db_.appSettings();
    port_ = faults::ListenOnFreePort(settings_);
    server_ = faults::ChildProcess::Server(settings_);
    ASSERT_TRUE(server_->awaitListening(port_, 60s)) << server_->output();
    lock_.emplace(db_, "LOCK TABLE inboxes IN ACCESS EXCLUSIVE MODE");
    held_.emplace(port_);
    ASSERT_TRUE(held_->SendRaw(
        test_support::FormatRequest("POST", "/api/v1/inbox/", R"({"item":"held"})")));
    // The request has reached the database and waits there for the lock.
    ASSERT_TRUE(HoldsWithin(
        [this] {
          return db_.query(
                     "SELECT count(*)::text FROM pg_stat_activity WHERE datname = "
                     "current_database() AND wait_event_type = 'Lock'") ==
                 test_support::Rows{{"1"}};
        },
        10s))
        << "the write never waited for the lock";
  }

  test_support::TestDatabase db_;
  app::Settings settings_;
  std::uint16_t port_ = 0;
  std::unique_ptr<faults::ChildProcess> server_;
  std::optional<test_support::LockHolder> lock_;
  // Optional because the port is known only once SetUp has run.
  std::optional<HttpConnection> held_;
};

TEST_F(HeldWriteTest, ASecondSignalEndsTheServerAtOnce) {
  ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
  // No exit status within 500 ms shows that the first signal leaves the server waiting for the
  // write.
  EXPECT_EQ(server_->waitForExit(500ms), std::nullopt) << "did not wait for the held write";
  EXPECT_FALSE(faults::Listening(port_)) << "still accepts while stopping";
  const auto second = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
  // The negative number stands for an end by that signal, as opposed to an exit with a status of
  // its own.
  EXPECT_EQ(server_->waitForExit(5s), std::optional<int>(-SIGTERM)) << server_->output();
  EXPECT_LT(std::chrono::steady_clock::now() - second, 1s);
}

TEST_F(HeldWriteTest, AWriteHeldPastTheLimitIsCutOffAndTheExitStatusIsOne) {
  // A connection that holds only half a request beside it is closed, not named.
  faults::RawSocket partial(port_);
  ASSERT_TRUE(partial.send("GET /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\n"));
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
  const std::optional<int> status = server_->waitForExit(30s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(status, std::optional<int>(1)) << server_->output();
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 20s);
  const std::string output = server_->output();
  EXPECT_NE(output.find("Cut off after 10 s the requests still being served (1): POST "
                        "/api/v1/inbox/.\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Server stopped.\n"), std::string::npos) << output;
  // The connection was closed without an answer.
  EXPECT_FALSE(held_->ReadResponse());
}

// Connections that hold no whole request when the stop comes: however slowly their clients
// send, the stop closes them soon, and as nothing they sent was cut off it ends with status 0.
struct Unfinished {
  const char* name;
  std::string sent;       // before the signal
  bool trickles = false;  // a byte more every 100 ms after the signal
};

void PrintTo(const Unfinished& unfinished, std::ostream* out) {
  *out << unfinished.name;
}

class UnfinishedAtStop : public testing::TestWithParam<Unfinished> {};

TEST_P(UnfinishedAtStop, AreClosedSoonAndTheStopSucceeds) {
  test_support::TestDatabase db;
  app::Settings settings = db.appSettings();
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  const std::uint16_t admin = faults::AdminOnFreePort(settings);
  auto server = faults::ChildProcess::Server(settings);
  ASSERT_TRUE(server->awaitListening(port, 60s)) << server->output();
  std::vector<faults::RawSocket> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(port);
    ASSERT_TRUE(clients.back().connected());
    if (!GetParam().sent.empty()) {
      ASSERT_TRUE(clients.back().send(GetParam().sent));
    }
  }
  // A connection that has been served and waits for its next request.
  HttpConnection served(port);
  ASSERT_TRUE(served.SendRaw(test_support::FormatRequest("GET", "/api/v1/inbox/")));
  ASSERT_EQ(served.ReadResponse()->status, 200);
  // The server holds the four connections, has read what each unfinished one sent (a request
  // begun is one in flight) and waits for the served one's next request.
  const std::string inFlight = GetParam().sent.empty() ? "0" : "3";
  std::string metrics;
  EXPECT_TRUE(HoldsWithin(
      [&] {
        HttpConnection scrape(admin);
        if (!scrape.SendRaw(test_support::FormatRequest("GET", "/metrics"))) return false;
        auto answer = scrape.ReadResponse();
        metrics = answer ? answer->body : "";
        return metrics.find("\nkovo_http_connections_open 4\n") != std::string::npos &&
               metrics.find("\nkovo_http_requests_in_flight " + inFlight + "\n") !=
                   std::string::npos;
      },
      10s))
      << metrics;

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
  std::optional<int> status;
  for (int i = 0; i < 100 && !status; ++i) {
    if (GetParam().trickles)
      for (faults::RawSocket& client : clients) client.send("x");
    status = server->waitForExit(100ms);
  }
  if (!status) status = server->waitForExit(20s);
  EXPECT_EQ(status, std::optional<int>(0)) << server->output();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, app::kStopLimit)
      << "the stop waited for the cut-off";
  const std::string output = server->output();
  EXPECT_EQ(output.find("Cut off"), std::string::npos) << output;
  EXPECT_NE(output.find("Server stopped.\n"), std::string::npos) << output;
  if (!GetParam().sent.empty()) {
    EXPECT_NE(output.find("Closed 3 connections that held no whole request as the server stopped."),
              std::string::npos)
        << output;
  }
  // Nothing of the unfinished requests was answered.
  for (faults::RawSocket& client : clients) EXPECT_FALSE(client.answeredWithin(0ms));
}

INSTANTIATE_TEST_SUITE_P(
    Stop, UnfinishedAtStop,
    testing::Values(
        Unfinished{"Idle", ""},
        Unfinished{"HalfAHeader", "POST /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\nContent-Le"},
        Unfinished{"HalfABody",
                   "POST /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\nContent-Length: 400\r\n\r\n"
                   "{\"item\":\"part"},
        Unfinished{"TricklingAHeader", "GET /api/v1/inbox/?pad=", true},
        Unfinished{"TricklingABody",
                   "POST /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\nContent-Length: 8000000\r\n\r\n",
                   true}),
    [](const testing::TestParamInfo<Unfinished>& info) { return std::string(info.param.name); });

}  // namespace
