#include "common/socket_readiness.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Socket = asio::local::stream_protocol::socket;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A connected pair on one loop run by this thread, made for one thread or for any number:
// the near end is read with the operations under test, the far end stands for the peer.
class SocketReadinessTest : public ::testing::TestWithParam<int> {
 protected:
  SocketReadinessTest() { asio::local::connect_pair(near_, far_); }

  void Send(const std::string& bytes) { asio::write(far_, asio::buffer(bytes)); }

  // Runs the loop until the operation is done or a second has passed.
  template <class Awaitable>
  auto Await(Awaitable op) {
    std::optional<typename Awaitable::value_type> out;
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(op)); },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!out && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(10));
    }
    return out;
  }

  // A read into room for that many bytes, as text, or the error's name.
  std::optional<std::string> Read(std::size_t room) {
    std::string into(room, '\0');
    auto done = Await(common::AsyncReadSomeDraining(near_, asio::buffer(into), kTuple));
    if (!done) return std::nullopt;
    auto [ec, n] = *done;
    if (ec) return "error: " + ec.message();
    return into.substr(0, n);
  }

  asio::io_context io_{GetParam()};
  Socket near_{io_};
  Socket far_{io_};
};

// A short read marks the socket empty; whenever the next bytes come (before the next read
// starts, with the loop run in between, or while it waits), the next read gets them.
TEST_P(SocketReadinessTest, NoBytesAreMissedAfterAShortRead) {
  struct Case {
    const char* name;
    bool sentBeforeTheRead;
    bool loopRunInBetween;
  };
  const Case cases[] = {
      {"sent while the read waits", false, false},
      {"sent before the read starts", true, false},
      {"sent and reported before the read starts", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_EQ(Read(512), "GET / HTTP/1.1\r\n\r\n");
    if (c.sentBeforeTheRead) Send("next");
    if (c.loopRunInBetween) {
      // With work outstanding, a poll asks the kernel for events and takes the report.
      auto work = asio::make_work_guard(io_);
      io_.restart();
      io_.poll();
    }
    if (!c.sentBeforeTheRead) {
      asio::steady_timer later(io_, std::chrono::milliseconds(20));
      later.async_wait([this](error_code) { Send("next"); });
    }
    EXPECT_EQ(Read(512), "next");
  }
}

// A read that fills its room may have left bytes behind: the next one takes them at once.
TEST_P(SocketReadinessTest, AFullReadLeavesTheRestToTheNext) {
  Send("0123456789");
  EXPECT_EQ(Read(4), "0123");
  EXPECT_EQ(Read(4), "4567");
  EXPECT_EQ(Read(4), "89");
}

TEST_P(SocketReadinessTest, TheEndOfTheStreamEndsARead) {
  Send("last");
  far_.close();
  EXPECT_EQ(Read(512), "last");
  EXPECT_EQ(Read(512), "error: " + error_code(asio::error::eof).message());
}

// Raced against a timer, a read or a wait that gets nothing is cancelled, so that the race
// ends; the socket serves on.
TEST_P(SocketReadinessTest, AReadOrAWaitThatLosesARaceIsCancelled) {
  using namespace asio::experimental::awaitable_operators;
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "wait" : "read");
    std::array<char, 16> into{};
    auto race = [&]() -> asio::awaitable<std::size_t> {
      asio::steady_timer timer(io_, std::chrono::milliseconds(20));
      auto first =
          wait ? co_await (common::AsyncAwaitNewBytes(near_, kTuple) || timer.async_wait(kTuple))
               : co_await (common::AsyncReadSomeDraining(near_, asio::buffer(into), kTuple) ||
                           timer.async_wait(kTuple));
      co_return first.index();
    };
    EXPECT_EQ(Await(race()), std::optional<std::size_t>(1));
    Send("after");
    EXPECT_EQ(Read(512), "after");
  }
}

TEST_P(SocketReadinessTest, ClosingTheSocketEndsAWaitingRead) {
  asio::steady_timer later(io_, std::chrono::milliseconds(20));
  later.async_wait([this](error_code) { near_.close(); });
  EXPECT_EQ(Read(512), "error: " + error_code(asio::error::operation_aborted).message());
}

// The wait for an answer reports bytes that come after it started; those that came before
// are the caller's to have taken.
TEST_P(SocketReadinessTest, AWaitForNewBytesEndsWhenTheyCome) {
  asio::steady_timer later(io_, std::chrono::milliseconds(20));
  later.async_wait([this](error_code) { Send("answer"); });
  auto waited = Await(common::AsyncAwaitNewBytes(near_, kTuple));
  ASSERT_TRUE(waited);
  EXPECT_FALSE(std::get<0>(*waited));
  EXPECT_EQ(Read(512), "answer");
  // Again, on a socket the loop has reported before.
  later.expires_after(std::chrono::milliseconds(20));
  later.async_wait([this](error_code) { Send("second"); });
  ASSERT_TRUE(Await(common::AsyncAwaitNewBytes(near_, kTuple)));
  EXPECT_EQ(Read(512), "second");
}

INSTANTIATE_TEST_SUITE_P(Loops, SocketReadinessTest,
                         ::testing::Values(1, BOOST_ASIO_CONCURRENCY_HINT_DEFAULT),
                         [](const auto& info) {
                           return info.param == 1 ? "OneThread" : "AnyThreads";
                         });

}  // namespace
