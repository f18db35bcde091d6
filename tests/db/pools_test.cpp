#include "database/pools.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace db_tests {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// What the coroutines of each loop were lent; kept until the test drops them.
struct Granted {
  std::mutex mutex;
  std::vector<std::vector<database::Pool::Lease>> leases;
  std::vector<int> failed;
  std::size_t finished = 0;
  bool dropping = false;  // connections lent from now on go straight back

  explicit Granted(std::size_t loops) : leases(loops), failed(loops, 0) {}
  std::vector<std::size_t> counts() {
    std::lock_guard lock(mutex);
    std::vector<std::size_t> n;
    for (const auto& l : leases) n.push_back(l.size());
    return n;
  }
};

asio::awaitable<void> AcquireAndKeep(database::Pools& pools, Granted& granted, std::size_t loop) {
  auto lease = co_await pools.Acquire();
  std::lock_guard lock(granted.mutex);
  ++granted.finished;
  if (!lease)
    ++granted.failed[loop];
  else if (!granted.dropping)
    granted.leases[loop].push_back(std::move(*lease));
}

// Gives every connection back, so that each waiter gets one and gives it back in turn,
// until every coroutine has ended.
void DropAll(Granted& granted, std::size_t coroutines) {
  std::vector<std::vector<database::Pool::Lease>> kept;
  {
    std::lock_guard lock(granted.mutex);
    granted.dropping = true;
    kept.swap(granted.leases);
  }
  kept.clear();
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    std::lock_guard lock(granted.mutex);
    if (granted.finished == coroutines) return;
  }
  ADD_FAILURE() << "waiters were left without a connection";
}

// Waits until the counts are as expected, then a little longer to see that no more come.
std::vector<std::size_t> Settle(Granted& granted, const std::vector<std::size_t>& expected) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       granted.counts() != expected && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  return granted.counts();
}

using Loops = std::vector<std::unique_ptr<asio::io_context>>;

Loops MakeLoops(std::size_t count) {
  Loops loops;
  for (std::size_t i = 0; i < count; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
  return loops;
}

// The first count loops, as the pools are given them.
std::vector<const asio::execution_context*> Known(const Loops& loops, std::size_t count) {
  std::vector<const asio::execution_context*> known;
  for (std::size_t i = 0; i < count; ++i) known.push_back(loops[i].get());
  return known;
}

// A thread for each loop while it lives. Declared after what the loops' coroutines use,
// it stops the loops and joins their threads first when the test ends, a failed
// assertion included.
class LoopThreads {
 public:
  explicit LoopThreads(const Loops& loops) : loops_(loops) {
    for (const auto& loop : loops_) {
      work_.push_back(asio::make_work_guard(*loop));
      threads_.emplace_back([&io = *loop] { io.run(); });
    }
  }
  ~LoopThreads() {
    for (const auto& loop : loops_) loop->stop();
    threads_.clear();
  }
  LoopThreads(const LoopThreads&) = delete;
  LoopThreads& operator=(const LoopThreads&) = delete;

 private:
  const Loops& loops_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::jthread> threads_;
};

struct SplitCase {
  const char* name;
  std::size_t poolSize;
  std::size_t loops;  // the last of them is not given to the pools
  std::size_t askedPerLoop;
  std::vector<std::size_t> granted;  // per loop, the unknown one last
};

// Loops of one thread each; each coroutine asks for a connection and keeps it, so what
// each loop was granted shows the size of the pool it draws from. The loops ask in turn,
// each once the one before has what it can get.
TEST(Pools, EachLoopDrawsOnItsShareOfTheConnections) {
  const std::vector<SplitCase> cases = {
      {"five over three loops", 5, 4, 3, {2, 2, 1, 0}},
      // Shares of two and one: the loop the pools do not know gets the first's second.
      {"unknown loop uses the first pool", 3, 3, 1, {1, 1, 1}},
      {"more loops than connections share pools", 2, 4, 2, {1, 1, 0, 0}},
  };
  test_support::TestDatabase db;
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Loops loops = MakeLoops(c.loops);
    database::ConnectionSettings settings = db.settings();
    settings.poolSize = c.poolSize;
    database::Pools pools(settings, Known(loops, c.loops - 1));
    Granted granted(c.loops);
    LoopThreads running(loops);

    std::vector<std::size_t> expected(c.loops, 0);
    for (std::size_t i = 0; i < c.loops; ++i) {
      for (std::size_t k = 0; k < c.askedPerLoop; ++k)
        asio::co_spawn(*loops[i], AcquireAndKeep(pools, granted, i), asio::detached);
      expected[i] = c.granted[i];
      ASSERT_EQ(Settle(granted, expected), expected) << "after loop " << i << " asked";
    }
    EXPECT_EQ(pools.open(), c.poolSize);
    EXPECT_EQ(granted.failed, std::vector<int>(c.loops, 0));

    DropAll(granted, c.loops * c.askedPerLoop);
  }
}

asio::awaitable<void> AcquireAndGiveBack(database::Pools& pools, std::atomic<int>& done) {
  auto lease = co_await pools.Acquire();
  if (lease) ++done;
}

// One connection a loop: the first loop, its own lent, borrows the one idle in the
// second loop's pool instead of waiting; the second loop then waits for it.
TEST(Pools, AFullPoolBorrowsAConnectionIdleInAnother) {
  test_support::TestDatabase db;
  const Loops loops = MakeLoops(2);
  database::ConnectionSettings settings = db.settings();
  settings.poolSize = 2;
  database::Pools pools(settings, Known(loops, 2));
  Granted granted(2);
  std::atomic<int> givenBack = 0;
  LoopThreads running(loops);

  asio::co_spawn(*loops[1], AcquireAndGiveBack(pools, givenBack), asio::detached);
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       givenBack == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(givenBack, 1);

  for (int k = 0; k < 2; ++k)
    asio::co_spawn(*loops[0], AcquireAndKeep(pools, granted, 0), asio::detached);
  EXPECT_EQ(Settle(granted, {2, 0}), (std::vector<std::size_t>{2, 0}));
  EXPECT_EQ(pools.open(), 2u) << "borrowed, not opened beyond the limit";

  asio::co_spawn(*loops[1], AcquireAndKeep(pools, granted, 1), asio::detached);
  EXPECT_EQ(Settle(granted, {2, 0}), (std::vector<std::size_t>{2, 0}))
      << "the second loop's connection is lent";
  {
    // The borrowed connection goes back to its own pool, and so to the waiting loop.
    std::lock_guard lock(granted.mutex);
    granted.leases[0].clear();
  }
  EXPECT_EQ(Settle(granted, {0, 1}), (std::vector<std::size_t>{0, 1}));

  DropAll(granted, 3);
}

}  // namespace
}  // namespace db_tests
