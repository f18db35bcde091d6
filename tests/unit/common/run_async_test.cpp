/*
 * Checks the helper that runs a coroutine to its end from ordinary code and hands back its result
 * or exception. Small coroutines stand for the cases: a value, a move-only value, no value, an
 * exception, and many suspensions that show which threads resume them.
 */
#include "tests/support/run_async.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace test_support {
namespace {

namespace asio = boost::asio;

// The post suspends the coroutine once, so its result comes from a later handler and not from its
// first stretch.
asio::awaitable<std::string> Echo(std::string text) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return text;
}

// A unique_ptr cannot be copied, so this builds only if the result is moved all the way out.
asio::awaitable<std::unique_ptr<int>> MoveOnly() {
  co_return std::make_unique<int>(5);
}

asio::awaitable<void> Throws() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("boom");
}

asio::awaitable<void> SetFlag(bool* flag) {
  *flag = true;
  co_return;
}

// Many short hops; with several threads running the context they land on more than one.
asio::awaitable<std::size_t> CountThreads() {
  std::set<std::thread::id> seen;
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < 2000 && seen.size() < 2; ++i) {
    asio::steady_timer timer(executor, std::chrono::microseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
    // The set needs no lock: the coroutine may change threads between hops but runs on one at a
    // time.
    seen.insert(std::this_thread::get_id());
  }
  co_return seen.size();
}

TEST(RunAsync, GivesTheResult) {
  EXPECT_EQ(RunAsync(Echo("hello")), "hello");
  EXPECT_EQ(*RunAsync(MoveOnly()), 5);
  bool flag = false;
  RunAsync(SetFlag(&flag));
  EXPECT_TRUE(flag);
}

TEST(RunAsync, RethrowsTheException) {
  EXPECT_THROW(RunAsync(Throws()), std::runtime_error);
}

TEST(RunAsync, OneThreadRunsOnTheCaller) {
  EXPECT_EQ(RunAsync(CountThreads(), 1), 1u);
}

TEST(RunAsync, ReusesAGivenContext) {
  // An io_context that ran out of work stays stopped until it is restarted, so the second call
  // succeeds only if the helper copes with a used context.
  asio::io_context io;
  EXPECT_EQ(RunAsync(io, Echo("first")), "first");
  EXPECT_EQ(RunAsync(io, Echo("second"), 2), "second");
}

}  // namespace
}  // namespace test_support
