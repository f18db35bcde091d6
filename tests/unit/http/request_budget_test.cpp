// The request budget around its rules (AdmissionCore, tested on its own): a cover that must
// wait suspends its coroutine until what it asked for comes free, and resumes it on its own
// executor; one within the lane never waits.
#include "http/request_budget.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>

namespace {

using kovoapi::RequestBudget;

constexpr std::size_t kLimit = 2000;
constexpr std::size_t kReserve = 1000;
constexpr std::size_t kLane = 100;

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

TEST(RequestBudget, WaitersResumeInTheirOrderAsBytesComeFree) {
  boost::asio::io_context io;
  RequestBudget budget(kLimit, kReserve, kLane);
  RequestBudget::Share shared(budget), reserved(budget), first(budget), second(budget),
      ordinary(budget);
  bool covered = false;
  CoverLater(io, shared, 1000, covered);
  ASSERT_TRUE(covered);
  covered = false;
  CoverLater(io, reserved, 300, covered);
  ASSERT_TRUE(covered);
  bool firstCovered = false, secondCovered = false;
  CoverLater(io, first, 600, firstCovered);
  CoverLater(io, second, 200, secondCovered);
  EXPECT_FALSE(firstCovered);
  EXPECT_FALSE(secondCovered);
  // Within its lane a share is covered at once, however many wait.
  covered = false;
  CoverLater(io, ordinary, kLane, covered);
  EXPECT_TRUE(covered);

  // The shared part's bytes go to the first waiter; the second waits for the reserve.
  shared.GiveBackAllBut(0);
  io.poll();
  io.restart();
  EXPECT_TRUE(firstCovered);
  EXPECT_FALSE(secondCovered);
  EXPECT_EQ(first.held(), 600u);
  reserved.GiveBackAllBut(0);
  io.poll();
  EXPECT_TRUE(secondCovered);
  EXPECT_EQ(budget.used(), 600u + 200u + kLane);
}

}  // namespace
