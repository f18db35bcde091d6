// The server killed with SIGKILL while many clients write: each write it
// answered 200 is in the database after a restart, and every stored row is
// the whole of one write.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;

constexpr int kClients = 32;
// Also the stride between the clients' own dates: client 1 starts at day 20000, where client 0's
// range ends, so no two clients share one. A larger cap moves the ranges with it.
constexpr int kMaxWritesPerClient = 20000;
// Shared dates, written by every client, where writes replace each other.
constexpr int kSharedDates = 4;

// Client picks the kind by casting seq % 4, so the order here sets the order of writes: seq 0 is a
// journal, 1 a shared journal, 2 an inbox note, 3 tracking. A new kind needs that modulus changed,
// and the list of kinds the test counts.
enum class Kind { kJournal, kSharedJournal, kInbox, kTracking };

struct Write {
  Kind kind;
  // Client sets it for inbox writes too, but Request does not send it there.
  std::string date;   // journal and tracking
  std::string token;  // what every field of the write carries
};

// A write's request, every field naming its token so a row can be traced to it.
std::string Request(const Write& w) {
  const std::string& t = w.token;
  switch (w.kind) {
    case Kind::kJournal:
    case Kind::kSharedJournal:
      return test_support::FormatRequest(
          "POST", "/api/v1/journal/entry/",
          "{\"date\":\"" + w.date + "\",\"thankful\":[\"" + t + "/a\",\"" + t +
              "/b\"],\"looking_forward\":[\"" + t + "/c\"],\"been_great\":[\"" + t + "/d\",\"" + t +
              "/e\",\"" + t + "/f\"],\"do_better\":[\"" + t + "/g\"],\"journal\":\"" + t + "\"}");
    case Kind::kInbox:
      return test_support::FormatRequest("POST", "/api/v1/inbox/", "{\"item\":\"" + t + "\"}");
    // Three items of one date in a single request, so a write stored in part shows as a missing
    // type. The comma goes before each item but the first.
    case Kind::kTracking: {
      std::string items;
      for (const char* type : {"mood", "sleep", "water"})
        items += std::string(items.empty() ? "" : ",") + "{\"date\":\"" + w.date +
                 "\",\"type\":\"" + type + "\",\"value\":\"" + t + "/" + type + "\"}";
      return test_support::FormatRequest("POST", "/api/v1/tracking/entry",
                                         "{\"date\":\"" + w.date + "\",\"items\":[" + items + "]}");
    }
  }
  // Each kind returns above; this gives the function a value at its end.
  return {};
}

// The journal row a write leaves, as the query below gives it.
std::string StoredJournal(const std::string& date, const std::string& t) {
  // Must match the query's text cell by cell, joined by blanks. The arrays have a blank after each
  // comma here, though Request sends none.
  return date + " [\"" + t + "/a\", \"" + t + "/b\"] [\"" + t + "/c\"] [\"" + t + "/d\", \"" + t +
         "/e\", \"" + t + "/f\"] [\"" + t + "/g\"] " + t;
}

std::string StoredTracking(const std::string& t) {
  // The types stand in alphabetical order because the query sorts the rows by date and then type.
  return "mood=" + t + "/mood sleep=" + t + "/sleep water=" + t + "/water";
}

// What the clients sent and which writes were answered 200.
struct Outcome {
  // Guards the three lists while clients run. The test reads them without it once the threads are
  // joined.
  std::mutex mutex;
  std::vector<Write> sent;
  std::vector<Write> acknowledged;
  std::vector<std::string> failures;  // exchanges that failed before the kill
};

// The end of a long output, enough to see why the server stopped answering.
std::string Tail(const std::string& text) {
  constexpr std::size_t kKept = 4000;
  return text.size() > kKept ? text.substr(text.size() - kKept) : text;
}

// Sends one write at a time until the kill, the cap or a failed exchange. What it records feeds
// two checks: a stored row must be among those sent, and an acknowledged write must be stored.
void Client(int client, std::uint16_t port, const std::atomic<bool>& killed, Outcome& out) {
  auto connection = std::make_unique<HttpConnection>(port);
  for (int seq = 0; seq < kMaxWritesPerClient && !killed; ++seq) {
    // Client 3's eighth write has the token c3s7. No other write has it, so a note found twice was
    // stored twice.
    Write w{
        static_cast<Kind>(seq % 4), {}, "c" + std::to_string(client) + "s" + std::to_string(seq)};
    // Shared writes use negative day numbers, the clients' own start at 0, so a shared write never
    // replaces a row that is checked for its exact token.
    if (w.kind == Kind::kSharedJournal)
      w.date = faults::DateText(-1 - seq % kSharedDates);
    else
      w.date = faults::DateText(client * kMaxWritesPerClient + seq);
    {
      // Recorded before sending, since the server may store a write whose answer never arrives.
      // The lock ends with this block and is not held during the exchange.
      std::lock_guard lock(out.mutex);
      out.sent.push_back(w);
    }
    // A failed send becomes an error result, so it is handled below like a failed read.
    auto answer = connection->SendRaw(Request(w))
                      ? connection->ReadResponse()
                      : common::Result<test_support::HttpResponse>(common::Error("send failed"));
    // The flag is set before the kill, so an exchange broken by the kill finds it set here and is
    // not counted as a failure.
    if (killed) {
      // Answered just before the kill and read after it still counts.
      if (answer && answer->status == 200) {
        std::lock_guard lock(out.mutex);
        out.acknowledged.push_back(w);
      }
      return;
    }
    std::lock_guard lock(out.mutex);
    if (!answer) {
      out.failures.push_back(w.token + ": " + answer.error().text());
      return;
    }
    if (answer->status != 200) {
      out.failures.push_back(w.token + ": " + std::to_string(answer->status) + " " + answer->body);
      return;
    }
    out.acknowledged.push_back(w);
  }
}

// Lets the clients write for two seconds, kills the server under them and starts another on the
// same database. The tables are then compared both ways: nothing stored that was not sent, nothing
// acknowledged that is missing.
TEST(KilledServer, KeepsEveryAnsweredWriteWhole) {
  test_support::TestDatabase db;
  app::Settings settings = db.appSettings();
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  auto server = faults::ChildProcess::Server(settings);
  ASSERT_TRUE(server->awaitListening(port, 60s)) << server->output();

  Outcome out;
  std::atomic<bool> killed = false;
  {
    // The jthreads join at the end of this block, so the lists in out are complete and no longer
    // shared when they are read below.
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] { Client(c, port, killed, out); });
    std::this_thread::sleep_for(2s);
    // Must come before the kill, or a client could report the broken connection as a failure.
    killed = true;
    server->kill();
  }
  EXPECT_EQ(out.failures, std::vector<std::string>{});
  std::map<Kind, int> answered;
  for (const Write& w : out.acknowledged) ++answered[w.kind];
  // Without an answered write of each kind, the checks below would pass having tested nothing for
  // it.
  for (Kind kind : {Kind::kJournal, Kind::kSharedJournal, Kind::kInbox, Kind::kTracking})
    ASSERT_GT(answered[kind], 0) << "no write of kind " << static_cast<int>(kind)
                                 << " answered; the server wrote:\n"
                                 << Tail(server->output());

  // A restart against the same database serves what was stored.
  server = faults::ChildProcess::Server(settings);
  ASSERT_TRUE(server->awaitListening(port, 60s)) << server->output();

  // A shared date collects many tokens, any of which may be the one left in its row.
  std::map<std::string, std::set<std::string>> sentJournal;  // date: tokens
  std::map<std::string, std::string> sentTracking;           // date: token
  std::set<std::string> sentInbox;
  for (const Write& w : out.sent) {
    if (w.kind == Kind::kInbox)
      sentInbox.insert(w.token);
    else if (w.kind == Kind::kTracking)
      sentTracking[w.date] = w.token;
    else
      sentJournal[w.date].insert(w.token);
  }

  std::map<std::string, std::string> journals;  // date: token of the row
  for (const auto& row :
       db.query("SELECT date::text, thankful::text, looking_forward::text, been_great::text, "
                "do_better::text, journal FROM journals")) {
    std::string stored;
    // A null cell becomes the word NULL, so it fails the comparison instead of vanishing from the
    // text.
    for (const auto& cell : row) stored += (stored.empty() ? "" : " ") + cell.value_or("NULL");
    const std::string date = row.at(0).value_or("");
    const std::string token = row.at(5).value_or("");
    // For a date never sent, the lookup gives an empty set and the check fails.
    EXPECT_TRUE(sentJournal[date].count(token)) << "not a write that was sent: " << stored;
    EXPECT_EQ(stored, StoredJournal(date, token)) << "not one write whole";
    journals[date] = token;
  }
  std::map<std::string, int> inbox;  // item: rows holding it
  for (const auto& row : db.query("SELECT item FROM inboxes")) ++inbox[row.at(0).value_or("")];
  for (const auto& [item, count] : inbox) {
    EXPECT_TRUE(sentInbox.count(item)) << item;
    EXPECT_EQ(count, 1) << item;
  }
  std::map<std::string, std::string> tracking;  // date: "type=value ..."
  for (const auto& row : db.query("SELECT to_char(date AT TIME ZONE 'UTC', 'YYYY-MM-DD'), type, "
                                  "value FROM tracking_items ORDER BY 1, 2")) {
    // Joins a date's rows into one text such as "mood=c0s3/mood sleep=c0s3/sleep
    // water=c0s3/water"; a missing, doubled or foreign row makes it differ.
    std::string& stored = tracking[row.at(0).value_or("")];
    stored += (stored.empty() ? "" : " ") + row.at(1).value_or("") + "=" + row.at(2).value_or("");
  }
  for (const auto& [date, stored] : tracking)
    EXPECT_EQ(stored, StoredTracking(sentTracking[date])) << date << " is not one write whole";

  for (const Write& w : out.acknowledged) {
    SCOPED_TRACE(w.token);
    switch (w.kind) {
      // One write alone uses this date, so the row must hold exactly its token.
      case Kind::kJournal:
        EXPECT_EQ(journals[w.date], w.token);
        break;
      // Later writes may have replaced this one, so only the row's presence is required; that it
      // is one whole write was checked above.
      case Kind::kSharedJournal:
        EXPECT_TRUE(journals.count(w.date));
        break;
      case Kind::kInbox:
        EXPECT_EQ(inbox[w.token], 1);
        break;
      case Kind::kTracking:
        EXPECT_EQ(tracking[w.date], StoredTracking(w.token));
        break;
    }
  }

  // The restarted server reads the stored rows back.
  for (const Write& w : out.acknowledged) {
    // One entry is enough here: the loop ends after the first acknowledged write to a client's own
    // date.
    if (w.kind != Kind::kJournal) continue;
    auto entry = test_support::Send(port, "GET", "/api/v1/journal/entry/" + w.date);
    EXPECT_EQ(entry.status, 200);
    EXPECT_NE(entry.body.find("\"journal\":\"" + w.token + "\""), std::string::npos) << entry.body;
    break;
  }
  auto items = test_support::Send(port, "GET", "/api/v1/inbox/");
  EXPECT_EQ(items.status, 200);
  int listed = 0;
  // Stepping one past each match keeps find from returning the same one again.
  for (std::size_t at = 0; (at = items.body.find("\"item\"", at)) != std::string::npos; ++at)
    ++listed;
  EXPECT_EQ(listed, static_cast<int>(inbox.size()));
}

}  // namespace
