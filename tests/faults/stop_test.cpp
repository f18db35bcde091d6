// The server stopped by SIGTERM: it answers what it has read, stores every write it
// answered, and ends; a second signal ends it at once.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/pooler.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;
using test_support::HttpResponse;

constexpr int kClients = 64;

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

// Sends SIGTERM while 64 clients are writing through a pooler. Unlike a kill, a stop must fail no
// exchange: each client gets its answers up to one that closes the connection, and the process
// exits with 0.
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
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
    // An empty status means the process was still running after 20 s, which fails the comparison
    // with 0 below.
    status = server->waitForExit(20s);
  }
  EXPECT_EQ(status, std::optional<int>(0)) << server->output();
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(out.failures.empty())
      << out.failures.size() << " failed, the first " << out.failures.front();
  // Each client adds one at most, so equality means that every connection was told of its end.
  EXPECT_EQ(out.closedByServer, kClients);
  EXPECT_NE(server->output().find("Server stopped.\n"), std::string::npos) << server->output();

  std::map<std::string, int> stored;  // note: rows holding it
  for (const auto& row : db.query("SELECT item FROM inboxes")) ++stored[row.at(0).value_or("")];
  // Checks both directions: a stored note must have been sent, and an acknowledged one must be
  // stored exactly once.
  for (const auto& [item, count] : stored) {
    EXPECT_TRUE(out.sent.count(item)) << "never sent: " << item;
    EXPECT_EQ(count, 1) << item;
  }
  for (const std::string& token : out.acknowledged) EXPECT_EQ(stored[token], 1) << token;
  // Averages more than one write per client, so connections were in use over several requests.
  EXPECT_GT(out.acknowledged.size(), std::size_t{kClients});
}

// A write that cannot finish while the test holds a lock on the notes' table.
class HeldWriteTest : public testing::Test {
 protected:
  // Order matters: the server must be listening before the table is locked, and the lock must be
  // held before the write is sent. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    settings_ = db_.appSettings();
    port_ = faults::ListenOnFreePort(settings_);
    server_ = faults::ChildProcess::Server(settings_);
    ASSERT_TRUE(server_->awaitListening(port_, 60s)) << server_->output();
    const database::ConnectionSettings login = db_.settings();
    const std::string port = std::to_string(login.port);
    // Two parallel arrays, each ended by a null pointer. The values point into login and port,
    // which must live until the connect call returns.
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {login.host.c_str(),      port.c_str(),           login.user.c_str(),
                            login.password->c_str(), login.database.c_str(), nullptr};
    lock_.reset(PQconnectdbParams(keys, values, 0));
    ASSERT_EQ(PQstatus(lock_.get()), CONNECTION_OK) << PQerrorMessage(lock_.get());
    // This mode conflicts with every other table lock, so even a plain insert waits. The
    // transaction is left open, which keeps the lock until the connection closes. PQexec gives the
    // result of the last command, here the LOCK.
    PGresult* locked = PQexec(lock_.get(), "BEGIN; LOCK TABLE inboxes IN ACCESS EXCLUSIVE MODE");
    ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(lock_.get());
    PQclear(locked);
    held_.emplace(port_);
    ASSERT_TRUE(held_->SendRaw(
        test_support::FormatRequest("POST", "/api/v1/inbox/", R"({"item":"held"})")));
    // The request has reached the database and waits there.
    std::this_thread::sleep_for(300ms);
  }

  // Members are destroyed in reverse order: the held request and the lock's connection go before
  // the server, and the database goes last.
  test_support::TestDatabase db_;
  app::Settings settings_;
  std::uint16_t port_ = 0;
  std::unique_ptr<faults::ChildProcess> server_;
  struct Finish {
    void operator()(PGconn* c) const { PQfinish(c); }
  };
  std::unique_ptr<PGconn, Finish> lock_;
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

// The lock is never released during the test, so the write cannot finish and only the server's
// limit of 10 s can end the wait.
TEST_F(HeldWriteTest, AWriteHeldPastTheLimitIsCutOffAndTheExitStatusIsOne) {
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(server_->pid(), SIGTERM), 0);
  const std::optional<int> status = server_->waitForExit(30s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(status, std::optional<int>(1)) << server_->output();
  // Ending sooner would mean the write was not given its full time; the upper bound leaves room
  // for a slow machine.
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 20s);
  const std::string output = server_->output();
  // The count is 1 because held_ is the one connection with a request in progress.
  EXPECT_NE(output.find("Cut off the connections still serving after 10 s: 1.\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Server stopped.\n"), std::string::npos) << output;
  // The connection was closed without an answer.
  EXPECT_FALSE(held_->ReadResponse());
}

}  // namespace
