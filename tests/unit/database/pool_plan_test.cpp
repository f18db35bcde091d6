/*
 * Checks how a limit on connections is split into pools for a number of loops, and where a
 * statement gets its connection when its own pool is full. The first test compares the plan's
 * shares and its choice of pool per loop with tables. The second builds one core per share, brings
 * each to a given mix of lent and idle connections, lets the plan try to borrow, and turns to the
 * statement's own core only if nothing was borrowed. Connection numbers tell which pool a
 * connection came from.
 */
#include "database/pool_plan.hpp"
#include "database/pool_core.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using database::PoolPlan;

struct SplitCase {
  const char* name;
  std::size_t limit;
  std::size_t loops;
  // One entry per pool, so its length is the number of pools: in the cases below the smaller of
  // limit and loops, or one without loops. What does not divide evenly goes one each to the first
  // pools: 64 over 15 is 4 with 4 left, so four pools get 5.
  std::vector<std::size_t> shares;
  std::vector<std::size_t> poolOfLoop;  // for each loop given
};

TEST(PoolPlan, SplitsTheLimitAmongTheLoops) {
  const std::vector<SplitCase> cases = {
      {"one loop takes the whole limit", 64, 1, {64}, {0}},
      {"without loops one pool serves all", 4, 0, {4}, {}},
      {"an even split", 64, 4, {16, 16, 16, 16}, {0, 1, 2, 3}},
      {"the first pools take what is left over", 5, 3, {2, 2, 1}, {0, 1, 2}},
      {"fifteen loops",
       64,
       15,
       {5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"more loops than connections share pools in turn", 2, 5, {1, 1}, {0, 1, 0, 1, 0}},
      {"a single connection", 1, 3, {1}, {0, 0, 0}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PoolPlan plan(c.limit, c.loops);
    EXPECT_EQ(plan.shares(), c.shares);
    EXPECT_EQ(std::accumulate(plan.shares().begin(), plan.shares().end(), std::size_t{0}), c.limit);
    std::vector<std::size_t> poolOfLoop;
    // Loops past the last pool start again at the first: with 2 pools, loops 0 to 4 give 0, 1, 0,
    // 1, 0.
    for (std::size_t loop = 0; loop < c.loops; ++loop) poolOfLoop.push_back(plan.PoolOf(loop));
    EXPECT_EQ(poolOfLoop, c.poolOfLoop);
    EXPECT_EQ(plan.PoolOf(std::nullopt), 0u) << "a loop not given uses the first pool";
  }
}

// A pool's connections: those lent and, after them, those idle.
struct Held {
  std::size_t lent;
  std::size_t idle;
};

struct LendCase {
  const char* name;
  std::size_t limit;
  std::size_t loops;
  std::optional<std::size_t> loop;  // of the statement; none: a loop not given
  std::vector<Held> held;           // per pool
  std::vector<std::size_t> asked;   // the pools asked for an idle connection, in order
  std::string answer;
};

using Core = database::PoolCore<int, int>;

// The pools' cores in the state the case says; pool i's connections are numbered 10 (i + 1)
// + 1, + 2, ...
std::vector<Core> Fill(const PoolPlan& plan, const std::vector<Held>& held) {
  std::vector<Core> cores;
  for (std::size_t i = 0; i < plan.shares().size(); ++i) {
    Core& core = cores.emplace_back(plan.shares()[i]);
    const int first = 10 * static_cast<int>(i + 1) + 1;
    const int count = static_cast<int>(held[i].lent + held[i].idle);
    for (int k = 0; k < count; ++k) {
      // All are opened before any is returned, since an idle connection would be reused and the
      // answer would not be Open. For the same reason lent plus idle must stay within the pool's
      // share.
      EXPECT_TRUE(std::holds_alternative<Core::Open>(core.Acquire([] { return 0; })));
    }
    for (int k = 0; k < static_cast<int>(held[i].idle); ++k) {
      // Returns from the highest number down, so the lent ones keep the lowest numbers: with {1,
      // 1} in pool 0, 12 goes back and 11 stays lent.
      EXPECT_TRUE(std::holds_alternative<Core::Keep>(core.Return(first + count - 1 - k, true)));
    }
  }
  return cores;
}

// A statement whose pool has room draws on it; one whose pool is all lent takes a
// connection idle in another pool, asking from the next pool on, before it waits in its own.
TEST(PoolPlan, AFullPoolBorrowsAnIdleConnectionBeforeItWaits) {
  const std::vector<LendCase> cases = {
      {"a pool with room opens", 4, 2, 0, {{1, 0}, {0, 1}}, {}, "open"},
      {"a pool with an idle connection reuses it", 4, 2, 0, {{1, 1}, {0, 1}}, {}, "reuse 12"},
      {"a full pool borrows from the next that has one",
       3,
       3,
       0,
       {{1, 0}, {1, 0}, {0, 1}},
       {1, 2},
       "borrow 31"},
      {"the next pool is asked first", 3, 3, 1, {{0, 1}, {1, 0}, {0, 1}}, {2}, "borrow 31"},
      {"and the first after the last", 3, 3, 2, {{0, 1}, {0, 1}, {1, 0}}, {0}, "borrow 11"},
      {"with none idle elsewhere it waits in its own",
       3,
       3,
       1,
       {{1, 0}, {1, 0}, {1, 0}},
       {2, 0},
       "wait"},
      {"a slot free elsewhere is not borrowed", 4, 2, 0, {{2, 0}, {0, 0}}, {1}, "wait"},
      {"loops sharing a pool borrow from the other", 2, 4, 3, {{0, 1}, {1, 0}}, {0}, "borrow 11"},
      {"a loop not given borrows for the first pool",
       2,
       3,
       std::nullopt,
       {{1, 0}, {0, 1}},
       {1},
       "borrow 21"},
      {"one pool has no one to borrow from", 2, 1, 0, {{2, 0}}, {}, "wait"},
  };
  for (const LendCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PoolPlan plan(c.limit, c.loops);
    // Fill indexes held by pool, so a case with too few entries has to stop here before it reads
    // past the end.
    ASSERT_EQ(plan.shares().size(), c.held.size());
    std::vector<Core> cores = Fill(plan, c.held);
    const std::size_t own = plan.PoolOf(c.loop);
    std::vector<std::size_t> asked;
    std::optional<int> borrowed = plan.Borrow(
        own, [&](std::size_t i) { return cores[i].Full(); },
        [&](std::size_t i) {
          // Recorded before the outcome is known, so asked also lists pools that had nothing idle,
          // and an empty list shows that no other pool was tried.
          asked.push_back(i);
          return cores[i].TakeIdle();
        });
    std::string answer;
    if (borrowed) {
      answer = "borrow " + std::to_string(*borrowed);
    } else {
      Core::Acquired next = cores[own].Acquire([] { return 1; });
      if (auto* reuse = std::get_if<Core::Reuse>(&next))
        answer = "reuse " + std::to_string(reuse->conn);
      else
        answer = std::holds_alternative<Core::Open>(next) ? "open" : "wait";
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
