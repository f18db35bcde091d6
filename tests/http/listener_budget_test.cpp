// The request budget as clients meet it: a request's share, its body and the handler's copy
// of it, is held until the request is answered, so the requests being handled at once fit in
// the budget; and a client that leaves or stops halfway through a large body gives its share
// back.
#include "http/server.hpp"
#include "tests/support/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;

constexpr std::size_t kMiB = 1u << 20;
// The share kept aside for the first waiter is one whole request at its largest: a 1 MiB
// header, an 8 MiB body and a little read beyond.
constexpr std::size_t kReserve = 9 * kMiB + kMiB / 4;

// A listener whose handler holds each request for a while and counts how many it holds at once.
class BudgetedListener {
 public:
  explicit BudgetedListener(std::size_t budget,
                            std::chrono::milliseconds stallLimit = kovoapi::kDefaultStallLimit) {
    kovoapi::Handler handler = [this](kovoapi::Request& r,
                                      kovoapi::ResponseWriter& w) -> boost::asio::awaitable<void> {
      // The body is freed as a controller does once it has read it into its record.
      const std::size_t size = r.body.size();
      std::string().swap(r.body);
      const int now = ++handling_;
      int seen = most_.load();
      while (now > seen && !most_.compare_exchange_weak(seen, now)) {
      }
      boost::asio::steady_timer hold(co_await boost::asio::this_coro::executor, 100ms);
      co_await hold.async_wait(boost::asio::use_awaitable);
      --handling_;
      w.status = 200;
      w.body = std::to_string(size);
    };
    auto opened = kovoapi::Listener::Open(io_, "127.0.0.1:0", handler, {}, budget, stallLimit);
    EXPECT_TRUE(opened) << opened.error().text();
    if (!opened) return;
    listener_ = std::move(*opened);
    boost::asio::co_spawn(io_, listener_->Run(), [](std::exception_ptr, common::Error) {});
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~BudgetedListener() {
    if (listener_) listener_->Close();
    io_.stop();
    threads_.clear();
  }

  std::uint16_t port() const { return listener_->port(); }
  int most() const { return most_; }

 private:
  boost::asio::io_context io_{2};
  std::unique_ptr<kovoapi::Listener> listener_;
  std::atomic<int> handling_ = 0;
  std::atomic<int> most_ = 0;
  std::vector<std::jthread> threads_;
};

struct HeldCase {
  const char* name;
  std::size_t budget;
  std::size_t body;
  int most;  // requests handled at once
};

TEST(ListenerBudget, HoldsEachRequestsShareAndItsCopyUntilAnswered) {
  const std::vector<HeldCase> cases = {
      // Less than one request: one at a time, on the reserve.
      {"below one request", kMiB, 3 * kMiB, 1},
      // Room for two bodies of 3 MiB beside the reserve, but for one with its copy.
      {"two bodies, one with its copy", kReserve + 7 * kMiB, 3 * kMiB, 2},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    BudgetedListener listener(c.budget);
    constexpr int kClients = 6;
    std::vector<int> statuses(kClients, 0);
    std::vector<std::string> bodies(kClients);
    {
      std::vector<std::jthread> clients;
      for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
          auto res = test_support::Send(listener.port(), "POST", "/", std::string(c.body, 'x'));
          statuses[i] = res.status;
          bodies[i] = res.body;
        });
      }
    }
    for (int i = 0; i < kClients; ++i) {
      EXPECT_EQ(statuses[i], 200) << "client " << i;
      EXPECT_EQ(bodies[i], std::to_string(c.body)) << "client " << i;
    }
    EXPECT_GE(listener.most(), 1);
    EXPECT_LE(listener.most(), c.most);
  }
}

TEST(ListenerBudget, ClientsLeavingHalfwayThroughABodyGiveTheirShareBack) {
  // Smaller than one request: while a client that left kept its share, nothing else was read.
  BudgetedListener listener(kMiB);
  const std::string head =
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(2 * kMiB) + "\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    HttpConnection leaving(listener.port());
    ASSERT_TRUE(leaving.SendRaw(head + std::string(kMiB, 'x')));
    // Some of what was sent has reached the server (it holds the share) before the client goes.
    std::this_thread::sleep_for(50ms);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto res = test_support::Send(listener.port(), "POST", "/", "{}");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "2");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

struct StallCase {
  const char* name;
  std::size_t sent;  // of a body of 2 MiB, before the client stops sending
  bool closed;
};

TEST(ListenerBudget, AClientStoppingBeyondItsLaneIsClosedAndOthersGoOn) {
  const std::vector<StallCase> cases = {
      // Holding the reserve, it kept every other large body waiting.
      {"beyond its lane", kMiB, true},
      // Within its lane it keeps no one waiting, and may take its time.
      {"within its lane", 16 * 1024, false},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Smaller than one request: large bodies are read one at a time, on the reserve.
    BudgetedListener listener(kMiB, 300ms);
    const std::string head =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(2 * kMiB) + "\r\n\r\n";
    HttpConnection stopping(listener.port());
    ASSERT_TRUE(stopping.SendRaw(head + std::string(c.sent, 'x')));
    std::this_thread::sleep_for(50ms);
    if (c.closed) {
      const auto res = test_support::Send(listener.port(), "POST", "/", std::string(kMiB, 'y'));
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(res.body, std::to_string(kMiB));
      EXPECT_TRUE(stopping.WaitForClose());
      continue;
    }
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(stopping.SendRaw(std::string(2 * kMiB - c.sent, 'x')));
    auto res = stopping.ReadResponse();
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, std::to_string(2 * kMiB));
  }
}

}  // namespace
