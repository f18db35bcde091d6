#include "common/loop_watchdog.hpp"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Two event loops, each run by a thread of its own until the object goes.
class TwoLoops {
 public:
  TwoLoops() {
    for (boost::asio::io_context& loop : loops_) {
      work_.push_back(boost::asio::make_work_guard(loop));
      threads_.emplace_back([&loop] { loop.run(); });
    }
  }
  ~TwoLoops() {
    work_.clear();
    for (boost::asio::io_context& loop : loops_) loop.stop();
    for (std::thread& t : threads_) t.join();
  }
  std::vector<boost::asio::io_context*> all() { return {&loops_[0], &loops_[1]}; }
  boost::asio::io_context& operator[](int i) { return loops_[i]; }

 private:
  boost::asio::io_context loops_[2];
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// Waits, up to a bound, until the count passes the value; gives the count then.
int AwaitMoreThan(const std::atomic<int>& count, int value) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (count.load() <= value && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  return count.load();
}

TEST(LoopWatchdog, KeepsAliveOnlyWhileEveryLoopRunsHandlers) {
  TwoLoops loops;
  std::atomic<int> alive = 0;
  std::promise<void> release;
  auto watchdog = std::make_unique<common::LoopWatchdog>(loops.all(), 2ms, [&alive] { ++alive; });
  {
    ASSERT_GT(AwaitMoreThan(alive, 2), 2);

    // The second loop is stuck in a handler: at most the round it had answered still counts.
    std::promise<void> stuck;
    boost::asio::post(loops[1], [&stuck, wait = release.get_future()]() mutable {
      stuck.set_value();
      wait.wait();
    });
    stuck.get_future().wait();
    const int atStuck = alive.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(alive.load(), atStuck + 1);

    // Free again, it answers the probe waiting for it and the keep-alives resume.
    const int beforeRelease = alive.load();
    release.set_value();
    EXPECT_GT(AwaitMoreThan(alive, beforeRelease + 2), beforeRelease + 2);
  }
  // While the loops run, it goes on the first loop's thread, where its timer runs.
  std::promise<void> gone;
  boost::asio::post(loops[0], [&] {
    watchdog.reset();
    gone.set_value();
  });
  gone.get_future().wait();
}

}  // namespace
