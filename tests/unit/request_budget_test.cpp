// The request budget's cover that never waits, which a connection waiting for its next
// request takes: it is granted from the shared part only, never while others wait their turn,
// and never from the reserve that keeps one request able to finish.
#include "kovoapi/request_budget.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>

namespace {

using kovoapi::RequestBudget;

// Covers bytes for the share in a coroutine of its own; covered turns true once granted.
void CoverLater(boost::asio::io_context& io, RequestBudget::Share& share, std::size_t bytes,
                bool& covered) {
  boost::asio::co_spawn(
      io,
      [&share, bytes, &covered]() -> boost::asio::awaitable<void> {
        co_await share.Cover(bytes);
        covered = true;
      },
      boost::asio::detached);
  io.poll();
  io.restart();
}

struct TryCase {
  const char* name;
  std::size_t limit;
  std::size_t reserve;
  std::size_t held;  // what another share holds of the shared part
  std::size_t asked;
  bool granted;
};

TEST(RequestBudgetTryCover, GrantsFromTheSharedPartOnly) {
  const TryCase cases[] = {
      {"room in the shared part", 2000, 1000, 0, 512, true},
      {"exactly the room left", 2000, 1000, 488, 512, true},
      {"a byte more than the room left", 2000, 1000, 489, 512, false},
      {"no shared part: the reserve is never taken", 900, 1000, 0, 512, false},
  };
  for (const TryCase& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    RequestBudget budget(c.limit, c.reserve);
    RequestBudget::Share other(budget);
    if (c.held > 0) {
      bool covered = false;
      CoverLater(io, other, c.held, covered);
      ASSERT_TRUE(covered);
    }
    RequestBudget::Share share(budget);
    EXPECT_EQ(share.TryCover(c.asked), c.granted);
    EXPECT_EQ(share.held(), c.granted ? c.asked : 0);
    EXPECT_EQ(budget.used(), c.held + (c.granted ? c.asked : 0));
    // Asking for what the share holds already is granted whatever is left.
    if (c.granted) {
      EXPECT_TRUE(share.TryCover(c.asked));
    }
    share.Keep(0);
    EXPECT_EQ(budget.used(), c.held);
  }
}

TEST(RequestBudgetTryCover, LetsThoseWaitingTheirTurnGoFirst) {
  boost::asio::io_context io;
  RequestBudget budget(2000, 1000);
  RequestBudget::Share first(budget), reserved(budget), waiting(budget), idle(budget);
  bool covered = false;
  CoverLater(io, first, 900, covered);
  ASSERT_TRUE(covered);
  // The shared part cannot give 200 more: this one takes the reserve, the next waits.
  covered = false;
  CoverLater(io, reserved, 200, covered);
  ASSERT_TRUE(covered);
  bool waited = false;
  CoverLater(io, waiting, 200, waited);
  ASSERT_FALSE(waited);
  // The 100 bytes left would do, but the waiter came first.
  EXPECT_FALSE(idle.TryCover(50));
  first.Keep(0);
  io.poll();
  EXPECT_TRUE(waited);
  EXPECT_TRUE(idle.TryCover(50));
  EXPECT_EQ(budget.used(), 200u + 200u + 50u);
}

}  // namespace
