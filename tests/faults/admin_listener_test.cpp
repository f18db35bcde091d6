// The admin listener in the real process: an address it cannot use ends the start, and a
// stop signal withdraws readiness at once while the requests being served are answered.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using test_support::HttpResponse;

// Each test runs the server as a child process and judges it from outside, by its exit status,
// output and HTTP replies. The first starts it once per unusable address and reads how it ended.
// The second starts it once, with one port for the API and one for the admin routes, and signals
// it while a request is still open. The settings carry the ports to the child, so they are filled
// in before it is made.
TEST(AdminListener, UnusableAddressEndsTheStartWithStatusOne) {
  test_support::TestDatabase db;
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor listens until the test ends, so the
  // child finds that port in use.
  boost::asio::ip::tcp::acceptor holder(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::string taken = std::to_string(holder.local_endpoint().port());
  app::Settings settings = db.appSettings();
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  struct Case {
    std::string address;
    std::string reason;
  };
  const Case cases[] = {
      {"127.0.0.1", "has no port"},
      {"", "has no port"},
      {"127.0.0.1:70000", "has no valid port"},
      {"127.0.0.1:", "has no valid port"},
      {"admin.example:9180", "has no numeric host"},
      {"127.0.0.1:" + std::to_string(port), "must not share the API's port"},
      {"127.0.0.1:" + taken, "Cannot listen on 127.0.0.1:" + taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    settings.adminAddress = c.address;
    auto child = faults::ChildProcess::Server(settings);
    // An empty status means the child outlived the 60 seconds, so it is checked before it is
    // dereferenced.
    std::optional<int> status = child->waitForExit(60s);
    const std::string output = child->output();
    ASSERT_TRUE(status.has_value()) << "still running; output:\n" << output;
    EXPECT_EQ(*status, 1) << output;
    // The reason is searched from this prefix onward, so the same words earlier in the output do
    // not count.
    const std::size_t line = output.find("Cannot use KOVO_ADMIN_ADDR: ");
    ASSERT_NE(line, std::string::npos) << output;
    EXPECT_NE(output.find(c.reason, line), std::string::npos) << output;
    EXPECT_FALSE(faults::Listening(port));
  }
}

HttpResponse Ready(std::uint16_t admin) {
  return test_support::Send(admin, "GET", "/readyz");
}

TEST(AdminListener, StopSignalWithdrawsReadinessBeforeTheListenerCloses) {
  test_support::TestDatabase db;
  app::Settings settings = db.appSettings();
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  const std::uint16_t admin = faults::AdminOnFreePort(settings);
  auto child = faults::ChildProcess::Server(settings);
  ASSERT_TRUE(child->awaitListening(port, 60s)) << child->output();
  ASSERT_TRUE(child->awaitListening(admin, 10s)) << child->output();
  ASSERT_EQ(Ready(admin).status, 200);

  // A request half sent keeps the stop waiting for it.
  test_support::HttpConnection held(port);
  const std::string body = "{\"item\":\"held\"}";
  const std::string request = test_support::FormatRequest("POST", "/api/v1/inbox/", body);
  // The last four bytes, ld"}, are held back, so the body stays incomplete.
  ASSERT_TRUE(held.SendRaw(request.substr(0, request.size() - 4)));
  // Gives the server time to take in the partial request before the signal.
  std::this_thread::sleep_for(100ms);

  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  HttpResponse reply;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The signal is handled asynchronously, so early replies may still be 200. On a timeout the last
  // reply fails the checks below.
  do {
    reply = Ready(admin);
    if (reply.status == 503) break;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "{\"ready\":false,\"reason\":\"stopping\"}\n");
  EXPECT_EQ(test_support::Send(admin, "GET", "/healthz").status, 200);
  EXPECT_TRUE(child->running());

  ASSERT_TRUE(held.SendRaw(request.substr(request.size() - 4)));
  auto answer = held.ReadResponse();
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 200);
  // A timeout gives an empty optional, which does not equal 0.
  EXPECT_EQ(child->waitForExit(20s), std::optional<int>(0)) << child->output();
}

}  // namespace
