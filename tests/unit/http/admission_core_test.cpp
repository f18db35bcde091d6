#include "http/admission_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using kovoapi::AdmissionCore;
using Connection = AdmissionCore::Connection;

enum class Event { kArrived, kCompleted, kAnswered, kClosed };

// Connections are named by letters, 'a' first; bytes is what the event says: all the
// connection holds once it reads what arrived, the copy, or what it keeps.
struct Step {
  Event event;
  int conn;
  std::size_t bytes;
  std::string answer;
};

Step Arrived(int conn, std::size_t holding, std::string answer) {
  return {Event::kArrived, conn, holding, std::move(answer)};
}
Step Completed(int conn, std::size_t copy, std::string answer) {
  return {Event::kCompleted, conn, copy, std::move(answer)};
}
Step Answered(int conn, std::size_t keep, std::string answer) {
  return {Event::kAnswered, conn, keep, std::move(answer)};
}
Step Closed(int conn, std::string answer) {
  return {Event::kClosed, conn, 0, std::move(answer)};
}

std::string Words(AdmissionCore::Decision d) {
  return d == AdmissionCore::Decision::kRead ? "read" : "wait";
}

std::string Words(const std::vector<Connection*>& granted, const std::vector<Connection>& conns) {
  if (granted.empty()) return "none";
  std::string words = "grant";
  for (Connection* c : granted)
    words += std::string(" ") + static_cast<char>('a' + (c - &conns[0]));
  return words;
}

std::string Apply(AdmissionCore& core, std::vector<Connection>& conns, const Step& step) {
  Connection& c = conns.at(static_cast<std::size_t>(step.conn - 'a'));
  switch (step.event) {
    case Event::kArrived:
      return Words(core.Arrived(c, step.bytes));
    case Event::kCompleted:
      return Words(core.Completed(c, step.bytes));
    case Event::kAnswered:
      return Words(core.Answered(c, step.bytes), conns);
    case Event::kClosed:
      return Words(core.Closed(c), conns);
  }
  return "?";
}

struct Case {
  const char* name;
  std::size_t budget;
  std::size_t reserve;
  std::size_t lane;
  std::vector<Step> steps;
  std::size_t used;  // held by all at the end
};

// Many connections that each sent a header announcing a large body and nothing more, each
// holding the bytes of its header.
std::vector<Step> Announcers(int count, std::vector<Step> then) {
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) steps.push_back(Arrived('a' + i, 110, "read"));
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

// In the cases of small numbers, a budget of 1000 with a reserve of 300 leaves a shared part
// of 700; each connection's lane is 100.
TEST(AdmissionCore, AnswersEachEventByTheBudgetsRules) {
  // The connection after the 65 announcers.
  const int get = 'a' + 65;
  const std::vector<Case> cases = {
      {"65 idle announcers, then a GET", 16 << 20, 9 << 20, 192 << 10,
       Announcers(65, {Arrived(get, 512, "read"), Answered(get, 0, "none")}), 65 * 110},
      {"a GET while large bodies wait",
       1000,
       300,
       100,
       {Arrived('a', 700, "read"), Arrived('b', 400, "read"), Arrived('c', 200, "wait"),
        Arrived('d', 90, "read"), Completed('d', 10, "read"), Answered('d', 0, "none"),
        Arrived('d', 100, "read")},
       1200},
      {"charged as it arrives, never for what was charged already",
       1000,
       300,
       100,
       // a takes the reserve once the shared part cannot give its last byte.
       {Arrived('a', 60, "read"), Arrived('a', 100, "read"), Arrived('a', 80, "read"),
        Arrived('a', 500, "read"), Arrived('a', 700, "read"), Arrived('a', 701, "read"),
        Arrived('b', 101, "wait")},
       701},
      {"a large body waiting behind another",
       1000,
       300,
       100,
       // a fills most of the shared part and b takes the reserve; c and d wait in their order.
       // Once a is answered d would fit, but c comes first, and e comes after them although
       // it would fit too; b leaving frees enough for c and d.
       {Arrived('a', 600, "read"), Arrived('b', 100, "read"), Arrived('b', 200, "read"),
        Arrived('c', 100, "read"), Arrived('c', 700, "wait"), Arrived('d', 120, "wait"),
        Answered('a', 0, "none"), Arrived('e', 150, "wait"), Closed('b', "grant c d"),
        Answered('c', 0, "grant e"), Answered('d', 0, "none"), Answered('e', 0, "none")},
       0},
      {"the reserve goes to the first waiter, who then gets all it asks",
       1000,
       300,
       100,
       {Arrived('a', 700, "read"), Arrived('b', 100, "read"), Arrived('b', 400, "read"),
        Arrived('c', 50, "read"), Arrived('c', 150, "wait"), Arrived('b', 900, "read"),
        Completed('b', 800, "read"), Answered('b', 20, "grant c"), Arrived('c', 400, "read")},
       1120},
      {"a client leaving halfway through its body",
       1000,
       300,
       100,
       {Arrived('a', 650, "read"), Arrived('b', 400, "read"), Arrived('c', 300, "wait"),
        Closed('a', "grant c"), Closed('b', "none"), Arrived('a', 80, "read")},
       380},
      {"a waiter leaving before its turn",
       1000,
       300,
       100,
       {Arrived('a', 700, "read"), Arrived('b', 400, "read"), Arrived('c', 300, "wait"),
        Arrived('d', 300, "wait"), Closed('c', "none"), Closed('b', "grant d")},
       1000},
      {"the handler's copy, in the lane and beyond it",
       1000,
       300,
       100,
       {Arrived('a', 40, "read"), Completed('a', 40, "read"), Arrived('b', 300, "read"),
        Completed('b', 300, "read"), Arrived('d', 500, "read"), Arrived('c', 20, "read"),
        Completed('c', 90, "wait"), Answered('b', 0, "grant c")},
       690},
      {"a budget smaller than one request serves one large request at a time",
       200,
       300,
       100,
       {Arrived('a', 500, "read"), Completed('a', 400, "read"), Arrived('b', 80, "read"),
        Arrived('b', 250, "wait"), Arrived('c', 100, "read"), Answered('a', 0, "grant b"),
        Answered('c', 0, "none"), Arrived('c', 101, "wait")},
       250},
      {"bytes kept for the next request stay held",
       1000,
       300,
       100,
       {Arrived('a', 600, "read"), Answered('a', 60, "none"), Arrived('a', 60, "read"),
        Arrived('a', 100, "read")},
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionCore core(c.budget, c.reserve, c.lane);
    std::vector<Connection> conns(80);
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(Apply(core, conns, c.steps[i]), c.steps[i].answer) << "step " << i;
    EXPECT_EQ(core.used(), c.used);
  }
}

// What a connection of the random run does: requests one after another, each a header and
// a body, read in pieces as they arrive, then the copy, then the answer; now and then it
// leaves halfway.
struct Client {
  std::size_t size = 0;      // of the request being read
  std::size_t received = 0;  // of it
  std::size_t body = 0;      // its body, copied once it is all in
  std::size_t piece = 0;     // what it waits to read, or the copy it waits for
  bool complete = false;     // all received and the copy held
  bool waiting = false;
  std::size_t held = 0;  // what the model says it holds
  int served = 0;
};

constexpr std::size_t kBudget = 4000;
constexpr std::size_t kReserve = 1200;  // a request at its largest, without its copy
constexpr std::size_t kLane = 300;
constexpr std::size_t kPiece = 150;

// A random run of clients checked against what they hold by the model: the core charges
// exactly what arrived and the copies, beyond their lanes the connections without the reserve
// hold no more than the shared part, grants follow the order of waiting, someone holds the
// reserve whenever someone waits (so one request can always finish), and every request is
// served in the end.
TEST(AdmissionCore, RandomRunsKeepTheBoundAndStarveNoWaiter) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto below = [&random](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    AdmissionCore core(kBudget, kReserve, kLane);
    constexpr std::size_t kClients = 12;
    std::vector<Connection> conns(kClients);
    std::vector<Client> clients(kClients);
    std::deque<std::size_t> queue;  // the model's order of waiting

    auto start = [&](Client& cl) {
      // Two in three are ordinary: they fit in the lane with their copy.
      cl.body = below(3) > 0 ? below(kLane / 3) : below(kReserve - 200);
      cl.size = 20 + below(80) + cl.body;
      cl.received = 0;
      cl.complete = false;
    };
    auto granted = [&](const std::vector<Connection*>& list) {
      for (Connection* c : list) {
        const std::size_t i = static_cast<std::size_t>(c - &conns[0]);
        ASSERT_FALSE(queue.empty()) << "granted one that does not wait";
        ASSERT_EQ(i, queue.front()) << "granted out of the order of waiting";
        queue.pop_front();
        Client& cl = clients[i];
        cl.waiting = false;
        cl.held += cl.piece;
        if (cl.received == cl.size)
          cl.complete = true;
        else
          cl.received += cl.piece;
      }
    };
    auto check = [&] {
      std::size_t total = 0, beyond = 0, reserves = 0;
      for (std::size_t i = 0; i < kClients; ++i) {
        ASSERT_EQ(conns[i].held(), clients[i].held) << "client " << i;
        ASSERT_EQ(conns[i].waiting(), clients[i].waiting) << "client " << i;
        total += clients[i].held;
        if (conns[i].reserve()) {
          ++reserves;
          ASSERT_FALSE(conns[i].waiting()) << "the reserve's holder waits";
        } else if (clients[i].held > kLane) {
          beyond += clients[i].held - kLane;
        }
      }
      ASSERT_EQ(core.used(), total);
      ASSERT_LE(beyond, kBudget - kReserve);
      ASSERT_LE(reserves, 1u);
      if (!queue.empty()) {
        ASSERT_EQ(reserves, 1u) << "waiters, and no one can finish";
      }
    };
    // One event of the client: a piece arrives, its copy is held, its answer is written, or it
    // leaves. With more false, it only finishes the request it has begun.
    auto step = [&](std::size_t i, bool more) {
      Client& cl = clients[i];
      Connection& c = conns[i];
      if (cl.size == 0) {
        if (!more) return;
        start(cl);
      }
      if (more && below(40) == 0) {
        if (cl.waiting) queue.erase(std::find(queue.begin(), queue.end(), i));
        cl = Client{.served = cl.served};
        granted(core.Closed(c));
        return;
      }
      if (cl.waiting) return;
      if (cl.complete) {
        ++cl.served;
        cl.size = 0;
        cl.held = 0;
        granted(core.Answered(c, 0));
        return;
      }
      AdmissionCore::Decision d;
      const bool mayOvertake = queue.empty() || c.reserve();
      if (cl.received < cl.size) {
        cl.piece = std::min(cl.size - cl.received, 1 + below(kPiece));
        d = core.Arrived(c, cl.held + cl.piece);
      } else {
        cl.piece = cl.body;
        d = core.Completed(c, cl.body);
      }
      if (d == AdmissionCore::Decision::kWait) {
        cl.waiting = true;
        queue.push_back(i);
        return;
      }
      if (!mayOvertake) {
        ASSERT_LE(cl.held + cl.piece, kLane) << "overtook those waiting";
      }
      cl.held += cl.piece;
      if (cl.received == cl.size)
        cl.complete = true;
      else
        cl.received += cl.piece;
    };

    for (int n = 0; n < 20000; ++n) {
      step(below(kClients), true);
      check();
      if (HasFatalFailure()) return;
    }
    // Then no new requests and no one leaves: every request begun must be served.
    for (int round = 0; round < 200; ++round)
      for (std::size_t i = 0; i < kClients; ++i) {
        step(i, false);
        check();
        if (HasFatalFailure()) return;
      }
    int served = 0;
    for (std::size_t i = 0; i < kClients; ++i) {
      EXPECT_EQ(clients[i].size, 0u) << "client " << i << " never finished";
      EXPECT_FALSE(clients[i].waiting) << "client " << i;
      served += clients[i].served;
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(core.used(), 0u);
    EXPECT_GT(served, 100);
  }
}

}  // namespace
