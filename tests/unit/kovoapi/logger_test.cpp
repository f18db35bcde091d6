/*
 * Checks that a handler wrapped by Logger still gives its answer and leaves one log line made of
 * method, target, route name and elapsed time. The line waits in the response's log until
 * TryLogLines writes it out, so the capture must be empty before that call. ParseDuration then
 * turns the time back into nanoseconds for the bounds.
 */
#include "kovoapi/logger.hpp"
#include "common/process_log.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_async.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>

namespace kovoapi {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kHandlerTime = 30ms;

// Reads back the request log's notation ("1h2m3.5s", "30.1ms", "850ns", ...).
std::optional<std::chrono::nanoseconds> ParseDuration(const std::string& text) {
  // For "30ms" the minutes group first takes "30m", finds no number after it and backtracks,
  // leaving 30 with the unit ms.
  static const std::regex pattern(R"(^(?:([0-9]+)h)?(?:([0-9]+)m)?([0-9.]+)(ns|\xC2\xB5s|ms|s)$)");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::nullopt;
  double unit = m[4] == "ns" ? 1 : m[4] == "ms" ? 1e6 : m[4] == "s" ? 1e9 : 1e3;
  // "1h2m3.5s" starts as 3.5e9, then gains 120e9 and 3600e9, which makes 3723.5 seconds.
  double ns = std::stod(m[3]) * unit;
  if (m[2].matched) ns += std::stod(m[2]) * 60e9;
  if (m[1].matched) ns += std::stod(m[1]) * 3600e9;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

TEST(Logger, LogsTheTimeTheHandlerTook) {
  Handler slow = [](Request&, ResponseWriter& w) -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kHandlerTime);
    co_await timer.async_wait(boost::asio::use_awaitable);
    w.body = "done";
  };
  Handler logged = Logger(slow, "SlowRoute");
  test_support::LogCapture log;
  Request r;
  r.method = "GET";
  r.target = "/slow?x=1";
  ResponseWriter w;
  test_support::RunAsync(logged(r, w), 1);
  EXPECT_EQ(w.body, "done");
  EXPECT_TRUE(log.messages().empty()) << "logged before the answer's lines are written";
  common::TryLogLines(w.log);

  auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string head = "GET /slow?x=1 SlowRoute ";
  ASSERT_EQ(messages[0].substr(0, head.size()), head) << messages[0];
  auto elapsed = ParseDuration(messages[0].substr(head.size()));
  // Stops the test here on unreadable text, since the checks below dereference the optional.
  ASSERT_TRUE(elapsed) << messages[0];
  EXPECT_GE(*elapsed, kHandlerTime) << messages[0];
  EXPECT_LT(*elapsed, 1s) << messages[0];
}

}  // namespace
}  // namespace kovoapi
