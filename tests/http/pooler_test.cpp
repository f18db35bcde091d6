// The whole server reaching its database through a pgbouncer in transaction mode.
#include "tests/support/pooler.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/test_server.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::HttpConnection;
using test_support::HttpResponse;
using test_support::Rows;

// Starts a server whose database settings come from the pooler rather than from the database
// itself. The tests still use db directly to seed and to check, past both the server and the
// pooler.
class PoolerServerTest : public testing::Test {
 protected:
  void SetUp() override {
    app::Settings settings = pooler.appSettings(db);
    // Comes after appSettings so that it replaces whatever pool size those settings hold.
    settings.poolSize = 16;
    auto started = test_support::TestServer::Start(settings);
    // A fatal failure here makes GoogleTest skip the test body, so Call does not run with an empty
    // server pointer.
    ASSERT_TRUE(started) << started.error().text();
    server = std::move(*started);
  }

  HttpResponse Call(const std::string& method, const std::string& target,
                    const std::string& body = {}) {
    return test_support::Send(server->port(), method, target, body);
  }

  // Members are destroyed in reverse order: the server goes first, then the pooler it talks to,
  // then the database behind both. Keep this order when adding members.
  test_support::TestDatabase db;
  test_support::Pooler pooler{2};
  std::unique_ptr<test_support::TestServer> server;
};

TEST_F(PoolerServerTest, EveryRouteAnswersAsWithADirectConnection) {
  // The category is inserted by SQL because no request in the table below creates one.
  db.exec(
      R"(INSERT INTO tracking_categories (name, type, items) VALUES ('Mood', 'scale', '["ok"]'))");
  // The cases run in order on one database and depend on each other: a save comes before the read
  // that expects it, and the inbox note must get id 1 for the DELETE of /inbox/1 to leave the list
  // empty.
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* reply;
  } cases[] = {
      {"POST", "/api/v1/journal/entry/", R"({"date":"2024-02-05","journal":"day"})", 200, "null\n"},
      {"GET", "/api/v1/journal/entry/2024-02-05", "", 200,
       "{\"date\":\"2024-02-05\",\"journal\":\"day\"}\n"},
      {"DELETE", "/api/v1/journal/entry/2024-02-05", "", 501,
       "\"DeleteJournalEntryForDate method not implemented\"\n"},
      {"POST", "/api/v1/plan/day/entry/", R"({"date":"2024-02-05","morning":["run"]})", 200,
       "null\n"},
      {"GET", "/api/v1/plan/day/entry/2024-02-05", "", 200,
       "{\"date\":\"2024-02-05\",\"morning\":[\"run\"]}\n"},
      {"POST", "/api/v1/plan/week/entry/", R"({"date":"2024-02-05","items":[{"item":"a"}]})", 200,
       "null\n"},
      {"GET", "/api/v1/plan/week/entry/2024-02-05", "", 200,
       "{\"date\":\"2024-02-05\",\"items\":[{\"item\":\"a\"}]}\n"},
      {"POST", "/api/v1/plan/month/entry/", R"({"date":"2024-02-01","items":["a"]})", 501,
       "\"SavePlanForMonth method not implemented\"\n"},
      {"GET", "/api/v1/plan/month/entry/2024-02-01", "", 501,
       "\"GetPlanMonthForDate method not implemented\"\n"},
      {"POST", "/api/v1/tracking/entry",
       R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"mood","value":"ok"}]})", 200,
       "null\n"},
      {"GET", "/api/v1/tracking/entry/2024-02-05", "", 200,
       "{\"date\":\"2024-02-05\",\"items\":[{\"date\":\"2024-02-05\",\"type\":\"mood\",\"value\":"
       "\"ok\"}]}\n"},
      {"GET", "/api/v1/tracking/categories", "", 200,
       "{\"categories\":[{\"type\":\"scale\",\"name\":\"Mood\",\"items\":[\"ok\"]}]}\n"},
      {"POST", "/api/v1/inbox/", R"({"item":"milk"})", 200, "null\n"},
      {"GET", "/api/v1/inbox/", "", 200, "[{\"id\":1,\"item\":\"milk\"}]\n"},
      {"DELETE", "/api/v1/inbox/1", "", 200, "null\n"},
      {"GET", "/api/v1/inbox/", "", 200, "[]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpResponse reply = Call(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
}

// 64 clients with 8 rounds of 4 requests make 2048 requests, with far more clients than the
// server's 16 pool connections.
constexpr int kClients = 64;
constexpr int kRoundsPerClient = 8;

// What the clients were answered.
struct Answers {
  // Guards the three containers while the clients run. The test reads them without it, but only
  // after all threads are joined.
  std::mutex mutex;
  std::set<std::string> notes;              // notes answered 200
  std::map<std::string, std::string> days;  // the client's date: its last text answered 200
  std::vector<std::string> failures;        // every answer but 200, and failed exchanges

  // Takes the lock itself, so a caller must not hold it: std::mutex is not recursive and the
  // thread would block on itself.
  void Fail(const std::string& what) {
    std::lock_guard lock(mutex);
    failures.push_back(what);
  }
};

// One client on one persistent connection: a note, its own journal date, and reads of both.
void Client(std::uint16_t port, int client, Answers& answers) {
  HttpConnection conn(port);
  // Sends one request and reads its answer. A failed send is turned into a failed reply, so one
  // branch records both kinds of error and any status but 200. The client then carries on with its
  // next request.
  auto exchange = [&](const std::string& method, const std::string& target,
                      const std::string& body) -> std::optional<HttpResponse> {
    auto sent = conn.SendRaw(test_support::FormatRequest(method, target, body));
    auto reply = sent ? conn.ReadResponse() : common::Result<HttpResponse>(sent.error());
    if (!reply || reply->status != 200) {
      answers.Fail(
          method + " " + target + ": " +
          (reply ? std::to_string(reply->status) + " " + reply->body : reply.error().text()));
      return std::nullopt;
    }
    return *reply;
  };
  char date[32];
  // Gives each client a date of its own: client 0 gets 2030-01-01, client 28 gets 2030-02-01 and
  // client 63 gets 2030-03-08. Days stop at 28, so the date exists in every month, and the month
  // stays valid up to 336 clients.
  std::snprintf(date, sizeof date, "2030-%02d-%02d", client / 28 + 1, client % 28 + 1);
  for (int round = 0; round < kRoundsPerClient; ++round) {
    // Unique per client and round, such as c3r5, and free of characters that JSON would need
    // escaped.
    const std::string token = "c" + std::to_string(client) + "r" + std::to_string(round);
    if (exchange("POST", "/api/v1/inbox/", "{\"item\":\"" + token + "\"}")) {
      // Held only for the insert. Were it held across an exchange, the clients would wait for each
      // other, and a failure would lock up in Fail.
      std::lock_guard lock(answers.mutex);
      answers.notes.insert(token);
    }
    if (exchange("POST", "/api/v1/journal/entry/",
                 "{\"date\":\"" + std::string(date) + "\",\"journal\":\"" + token + "\"}")) {
      std::lock_guard lock(answers.mutex);
      // Later rounds overwrite the entry, as the saves do in the table, so the last accepted text
      // remains.
      answers.days[date] = token;
    }
    exchange("GET", "/api/v1/journal/entry/" + std::string(date), "");
    exchange("GET", "/api/v1/inbox/", "");
  }
}

TEST_F(PoolerServerTest, ConcurrentClientsWriteAndReadWithoutAnError) {
  Answers answers;
  {
    // The jthread destructors join at the end of this block, so the checks below see finished
    // clients.
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back(Client, server->port(), c, std::ref(answers));
    }
  }
  EXPECT_TRUE(answers.failures.empty())
      << answers.failures.size() << " failed, the first: " << answers.failures.front();
  std::set<std::string> stored;
  for (const auto& row : db.query("SELECT item FROM inboxes")) {
    // The set would hide a note that was stored twice, so the result of the insert is checked as
    // well.
    EXPECT_TRUE(stored.insert(row.at(0).value_or("NULL")).second) << "twice: " << *row.at(0);
  }
  // Equality works both ways: no note answered 200 is missing, and no note is stored that was not
  // answered so. The count of 512 then shows that every round got through.
  EXPECT_EQ(stored, answers.notes);
  EXPECT_EQ(answers.notes.size(), std::size_t{kClients * kRoundsPerClient});
  std::map<std::string, std::string> days;
  // to_char fixes the date's format to the one Client writes, whatever the session's date style.
  for (const auto& row : db.query("SELECT to_char(date, 'YYYY-MM-DD'), journal FROM journals")) {
    days[row.at(0).value_or("NULL")] = row.at(1).value_or("NULL");
  }
  EXPECT_EQ(days, answers.days);
}

}  // namespace
