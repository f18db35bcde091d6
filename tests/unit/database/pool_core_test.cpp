#include "database/pool_core.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

// Connections are numbers the test gives them as it opens them; waiters are numbered in
// order of arrival, from 1.
using Core = database::PoolCore<int, int>;

enum class Event { kAcquire, kReturn, kReturnBroken, kFreed, kTakeIdle, kFull };

struct Step {
  Event event;
  int conn;  // the connection returned
  std::string answer;
};

Step Acquire(std::string answer) {
  return {Event::kAcquire, 0, std::move(answer)};
}
Step Return(int conn, std::string answer) {
  return {Event::kReturn, conn, std::move(answer)};
}
Step ReturnBroken(int conn, std::string answer) {
  return {Event::kReturnBroken, conn, std::move(answer)};
}
// A slot's connection closed, or its opening failed.
Step Freed(std::string answer) {
  return {Event::kFreed, 0, std::move(answer)};
}
Step TakeIdle(std::string answer) {
  return {Event::kTakeIdle, 0, std::move(answer)};
}
Step Full(std::string answer) {
  return {Event::kFull, 0, std::move(answer)};
}

std::string Waiter(int waiter) {
  return "waiter " + std::to_string(waiter);
}

// What the core answers to the step's event, in words.
std::string Apply(Core& core, const Step& step, int& arrived) {
  switch (step.event) {
    case Event::kAcquire: {
      Core::Acquired next = core.Acquire([&arrived] { return ++arrived; });
      if (auto* reuse = std::get_if<Core::Reuse>(&next))
        return "reuse " + std::to_string(reuse->conn);
      if (auto* wait = std::get_if<Core::Wait>(&next)) return "wait as " + Waiter(wait->waiter);
      return "open";
    }
    case Event::kReturn:
    case Event::kReturnBroken: {
      Core::Returned next = core.Return(step.conn, step.event == Event::kReturn);
      if (auto* hand = std::get_if<Core::Hand>(&next))
        return "hand " + std::to_string(hand->conn) + " to " + Waiter(hand->waiter);
      if (auto* close = std::get_if<Core::Close>(&next))
        return "close " + std::to_string(close->conn);
      return "keep";
    }
    case Event::kFreed: {
      std::optional<int> waiter = core.Freed();
      return waiter ? Waiter(*waiter) + " opens" : "none";
    }
    case Event::kTakeIdle: {
      std::optional<int> conn = core.TakeIdle();
      return conn ? std::to_string(*conn) : "none";
    }
    case Event::kFull:
      return core.Full() ? "full" : "room";
  }
  return "?";
}

struct Case {
  const char* name;
  std::size_t size;
  std::vector<Step> steps;
  std::size_t open;  // slots taken at the end
};

// Each case is a sequence of events and what the core answers to each.
TEST(PoolCore, AnswersEachEventByThePoolsRules) {
  const std::vector<Case> cases = {
      {"opens up to the limit, then waits",
       2,
       {Full("room"), Acquire("open"), Acquire("open"), Full("full"), Acquire("wait as waiter 1"),
        Acquire("wait as waiter 2")},
       2},
      {"a limit of one",
       1,
       {Acquire("open"), Full("full"), Acquire("wait as waiter 1"), Return(1, "hand 1 to waiter 1"),
        Return(1, "keep"), Full("room"), Acquire("reuse 1"), Acquire("wait as waiter 2")},
       1},
      {"idle connections are reused, the last returned first",
       3,
       {Acquire("open"), Acquire("open"), Acquire("open"), Return(1, "keep"), Return(3, "keep"),
        Return(2, "keep"), Full("room"), Acquire("reuse 2"), Acquire("reuse 3"), Return(2, "keep"),
        Acquire("reuse 2"), Acquire("reuse 1"), Full("full"), Acquire("wait as waiter 1")},
       3},
      {"an idle connection is reused before a free slot is opened",
       3,
       {Acquire("open"), Return(1, "keep"), Acquire("reuse 1"), Acquire("open")},
       2},
      {"waiters are served in order of arrival",
       1,
       {Acquire("open"), Acquire("wait as waiter 1"), Acquire("wait as waiter 2"),
        Acquire("wait as waiter 3"), Return(1, "hand 1 to waiter 1"),
        Return(1, "hand 1 to waiter 2"), Acquire("wait as waiter 4"),
        Return(1, "hand 1 to waiter 3"), Return(1, "hand 1 to waiter 4"), Return(1, "keep")},
       1},
      {"a broken returned connection frees its slot to the first waiter",
       2,
       {Acquire("open"), Acquire("open"), Acquire("wait as waiter 1"), Acquire("wait as waiter 2"),
        ReturnBroken(2, "close 2"), Freed("waiter 1 opens"), Return(3, "hand 3 to waiter 2"),
        Return(1, "keep"), Return(3, "keep")},
       2},
      {"a broken returned connection no one waits for frees its slot",
       1,
       {Acquire("open"), ReturnBroken(1, "close 1"), Full("full"), Freed("none"), Full("room"),
        Acquire("open")},
       1},
      {"a broken connection is closed even with waiters",
       1,
       {Acquire("open"), Acquire("wait as waiter 1"), ReturnBroken(1, "close 1"), Full("full")},
       1},
      {"an open failure passes the turn on",
       1,
       {Acquire("open"), Acquire("wait as waiter 1"), Acquire("wait as waiter 2"),
        Freed("waiter 1 opens"), Freed("waiter 2 opens"), Freed("none"), Full("room"),
        Acquire("open")},
       1},
      {"an unusable idle connection's slot passes to its replacement",
       1,
       {Acquire("open"), Return(1, "keep"), Acquire("reuse 1"), Full("full"),
        Acquire("wait as waiter 1"), Return(2, "hand 2 to waiter 1")},
       1},
      {"an idle connection taken without waiting, and its slot freed when unusable",
       2,
       {TakeIdle("none"), Acquire("open"), Acquire("open"), Return(1, "keep"), Return(2, "keep"),
        TakeIdle("2"), TakeIdle("1"), TakeIdle("none"), Freed("none"), Full("room"),
        Acquire("open"), Full("full"), Acquire("wait as waiter 1"), Freed("waiter 1 opens")},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Core core(c.size);
    int arrived = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(Apply(core, c.steps[i], arrived), c.steps[i].answer) << "step " << i;
      EXPECT_LE(core.open(), c.size) << "step " << i;
    }
    EXPECT_EQ(core.open(), c.open);
  }
}

// What the callers of a pool hold, kept beside the core by random runs of statements
// that ask for connections and give them back.
struct Model {
  std::vector<int> lent;
  std::vector<int> idle;    // the last returned last
  std::size_t opening = 0;  // slots in which a connection is being opened
  std::size_t closing = 0;  // connections being closed, their slots still taken
  std::deque<int> waiting;
  int opened = 0;
};

// A slot is free again: the first waiter, if any, opens a connection in it.
void Free(Core& core, Model& model) {
  std::optional<int> waiter = core.Freed();
  if (!waiter) return;
  ASSERT_FALSE(model.waiting.empty()) << "a slot for a waiter no one knows";
  EXPECT_EQ(*waiter, model.waiting.front()) << "out of order";
  model.waiting.pop_front();
  ++model.opening;
}

void Return(Core& core, Model& model, std::size_t which, bool fit) {
  const int conn = model.lent[which];
  model.lent.erase(model.lent.begin() + static_cast<std::ptrdiff_t>(which));
  Core::Returned next = core.Return(conn, fit);
  if (auto* hand = std::get_if<Core::Hand>(&next)) {
    EXPECT_TRUE(fit) << "a broken connection handed on";
    ASSERT_FALSE(model.waiting.empty()) << "handed to a waiter no one knows";
    EXPECT_EQ(hand->waiter, model.waiting.front()) << "out of order";
    EXPECT_EQ(hand->conn, conn);
    model.waiting.pop_front();
    model.lent.push_back(hand->conn);
  } else if (std::holds_alternative<Core::Close>(next)) {
    EXPECT_FALSE(fit) << "a connection fit for reuse closed";
    ++model.closing;
  } else {
    EXPECT_TRUE(fit) << "a broken connection kept";
    EXPECT_TRUE(model.waiting.empty()) << "kept idle while statements wait";
    model.idle.push_back(conn);
  }
}

// Random statements ask for connections and give them back, some broken; some opens fail,
// some idle connections prove unusable, some are taken without waiting. Whatever the
// order, the slots taken are those of the connections lent, idle, being opened and being
// closed, never more than the limit; no statement waits while a connection is idle or a
// slot free; waiters are served in order of arrival; and once every connection is given
// back, no one waits.
TEST(PoolCore, KeepsItsRulesThroughRandomRuns) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::size_t size = 1 + random() % 4;
    Core core(size);
    Model model;
    int arrived = 0;
    auto check = [&] {
      ASSERT_EQ(core.open(), model.lent.size() + model.idle.size() + model.opening + model.closing);
      ASSERT_LE(core.open(), size);
      ASSERT_EQ(core.Full(), model.idle.empty() && core.open() == size);
    };
    for (int step = 0; step < 400; ++step) {
      switch (random() % 5) {
        case 0: {
          const bool mustWait = model.idle.empty() && core.open() == size;
          Core::Acquired next = core.Acquire([&arrived] { return ++arrived; });
          if (auto* reuse = std::get_if<Core::Reuse>(&next)) {
            ASSERT_FALSE(model.idle.empty());
            EXPECT_EQ(reuse->conn, model.idle.back()) << "not the last returned";
            model.idle.pop_back();
            // An unusable one is replaced in its slot.
            if (random() % 4 == 0)
              ++model.opening;
            else
              model.lent.push_back(reuse->conn);
          } else if (auto* wait = std::get_if<Core::Wait>(&next)) {
            EXPECT_TRUE(mustWait) << "waits with a connection idle or a slot free";
            model.waiting.push_back(wait->waiter);
          } else {
            EXPECT_FALSE(mustWait) << "opens beyond the limit";
            EXPECT_TRUE(model.idle.empty()) << "opens with a connection idle";
            ++model.opening;
          }
          break;
        }
        case 1:
          if (!model.lent.empty())
            Return(core, model, random() % model.lent.size(), random() % 4 != 0);
          break;
        case 2:
          if (model.opening > 0) {
            --model.opening;
            if (random() % 4 == 0)
              Free(core, model);
            else
              model.lent.push_back(++model.opened);
          }
          break;
        case 3:
          if (model.closing > 0) {
            --model.closing;
            Free(core, model);
          }
          break;
        case 4:
          if (std::optional<int> conn = core.TakeIdle()) {
            ASSERT_FALSE(model.idle.empty());
            EXPECT_EQ(*conn, model.idle.back()) << "not the last returned";
            model.idle.pop_back();
            if (random() % 4 == 0)
              ++model.closing;
            else
              model.lent.push_back(*conn);
          } else {
            EXPECT_TRUE(model.idle.empty());
          }
          break;
      }
      check();
      if (testing::Test::HasFailure()) return;  // the first fault only
    }
    // Everything goes back, fit for use, and every open succeeds.
    while (!model.lent.empty() || model.opening > 0 || model.closing > 0) {
      if (model.opening > 0) {
        --model.opening;
        model.lent.push_back(++model.opened);
      } else if (model.closing > 0) {
        --model.closing;
        Free(core, model);
      } else {
        Return(core, model, 0, true);
      }
      check();
      if (testing::Test::HasFailure()) return;  // the first fault only
    }
    EXPECT_TRUE(model.waiting.empty()) << "left waiting";
    EXPECT_EQ(core.open(), model.idle.size());
  }
}

}  // namespace
