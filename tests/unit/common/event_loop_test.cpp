/*
 * Checks that RunEventLoop runs queued handlers, returns once work runs out or the context is
 * stopped, and uses little CPU while it waits.
 */
#include "common/event_loop.hpp"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <time.h>

#include <chrono>
#include <thread>

namespace common {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Counts the calling thread's CPU time alone, which stands still while the thread sleeps, so both
// readings must come from the thread that runs the loop.
std::chrono::nanoseconds ThreadCpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TEST(RunEventLoop, RunsWhatIsQueuedAndReturnsOutOfWork) {
  asio::io_context io(1);
  int ran = 0;
  // Each handler posts another from inside the loop, so 3 is reached only if work queued during
  // the run is run too.
  for (int i = 0; i < 3; ++i) asio::post(io, [&io, &ran] { asio::post(io, [&ran] { ++ran; }); });
  RunEventLoop(io);
  EXPECT_EQ(ran, 3);
  EXPECT_TRUE(io.stopped());
}

// A loop waiting 300 ms for a timer sleeps: polling for the whole wait would take about
// 300 ms of CPU.
TEST(RunEventLoop, SleepsWhileWaiting) {
  asio::io_context io(1);
  asio::steady_timer timer(io, 300ms);
  bool fired = false;
  timer.async_wait([&fired](boost::system::error_code) { fired = true; });
  const auto cpuBefore = ThreadCpu();
  RunEventLoop(io);
  const auto used = ThreadCpu() - cpuBefore;
  EXPECT_TRUE(fired);
  EXPECT_LT(used, 30ms);
}

TEST(RunEventLoop, StopEndsALoopThatSleeps) {
  asio::io_context io(1);
  // Without the guard the loop would return at once for lack of work, and stop() would have
  // nothing to end.
  auto work = asio::make_work_guard(io);
  std::thread loop([&io] { RunEventLoop(io); });
  std::this_thread::sleep_for(20ms);
  io.stop();
  loop.join();
  EXPECT_TRUE(io.stopped());
}

}  // namespace
}  // namespace common
