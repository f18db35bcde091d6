/*
 * Follows one connection from expected to registered to ended, asking at each step whether a wait
 * for none would succeed.
 */
#include "http/open_connections.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The wait takes a point in time, not a duration; a limit of 0ms just asks for the present state.
bool NoneWithin(kovoapi::OpenConnections& open, std::chrono::milliseconds limit) {
  return open.WaitUntilNone(std::chrono::steady_clock::now() + limit);
}

// A stop waits for every connection: those registered, and those accepted but not yet
// registered on their own loop.
TEST(OpenConnections, AreWaitedForFromAcceptUntilTheyEnd) {
  boost::asio::io_context io;
  kovoapi::ConnectionSocket socket(boost::asio::make_strand(io));
  kovoapi::OpenConnections open;
  EXPECT_TRUE(NoneWithin(open, 0ms));

  open.AddExpected();
  EXPECT_FALSE(NoneWithin(open, 10ms)) << "an accepted connection on its way";
  {
    // Registered before the expected one is removed, so the connection is counted without a gap.
    // The registration ends with this block, and the wait then succeeds.
    kovoapi::OpenConnections::Registration registered = open.Add(socket);
    open.RemoveExpected();
    EXPECT_FALSE(NoneWithin(open, 10ms)) << "a registered connection";
    EXPECT_EQ(open.size(), 1u);
    EXPECT_FALSE(open.draining());
    open.Drain();
    EXPECT_TRUE(open.draining());
  }
  EXPECT_TRUE(NoneWithin(open, 0ms));
  EXPECT_EQ(open.size(), 0u);
}

}  // namespace
