// An answer of unknown length, sent a part at a time: it arrives whole in each form HTTP has
// for it, and a client that stops reading holds about one part and is given up on. An answer
// of known length is given up on the same way, and a slow reader of either is not.
#include "http/server.hpp"
#include "tests/support/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;

// The text of part i of a streamed answer of parts of size bytes.
std::string Part(std::size_t i, std::size_t size) {
  return std::string(size, static_cast<char>('a' + i % 26));
}

std::string Whole(std::size_t parts, std::size_t size) {
  std::string whole;
  for (std::size_t i = 0; i < parts; ++i) whole += Part(i, size);
  return whole;
}

// A listener whose /stream answers Whole(parts, size), the first part set by the handler and
// the others asked for from the stream, which counts them; with cut, the stream cuts the answer
// off instead of giving its last part. /whole answers the same at once, with its length.
// Anything else is answered "ok".
class StreamingListener {
 public:
  StreamingListener(std::size_t parts, std::size_t size, std::chrono::milliseconds stallLimit,
                    bool cut = false) {
    kovoapi::Handler handler = [this, parts, size, cut](
                                   kovoapi::Request& r,
                                   kovoapi::ResponseWriter& w) -> boost::asio::awaitable<void> {
      w.status = 200;
      if (r.target == "/whole") {
        w.setHeader("Content-Type", "text/plain");
        w.pieces.Append(Whole(parts, size));
        co_return;
      }
      if (r.target != "/stream") {
        w.body = "ok";
        co_return;
      }
      w.setHeader("Content-Type", "text/plain");
      w.pieces.Append(Part(0, size));
      auto next = std::make_shared<std::size_t>(1);
      w.stream = [this, next, parts, size,
                  cut](kovoapi::BodyPieces& part) -> boost::asio::awaitable<kovoapi::StreamStep> {
        ++asked_;
        if (cut && *next + 1 == parts) co_return kovoapi::StreamStep::kCut;
        part.Append(Part((*next)++, size));
        co_return *next == parts ? kovoapi::StreamStep::kEnd : kovoapi::StreamStep::kMore;
      };
    };
    auto opened = kovoapi::Listener::Open(io_, "127.0.0.1:0", handler, {},
                                          kovoapi::kDefaultRequestBudget, stallLimit);
    EXPECT_TRUE(opened) << opened.error().text();
    if (!opened) return;
    listener_ = std::move(*opened);
    boost::asio::co_spawn(io_, listener_->Run(), [](std::exception_ptr, common::Error) {});
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~StreamingListener() {
    if (listener_) listener_->Close();
    io_.stop();
    threads_.clear();
  }

  std::uint16_t port() const { return listener_->port(); }
  std::size_t asked() const { return asked_; }
  kovoapi::ListenerStats stats() const { return listener_->stats(); }
  // Whether every connection is gone within a while.
  bool AllClosed() const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (stats().connections > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return stats().connections == 0;
  }

 private:
  boost::asio::io_context io_{2};
  std::unique_ptr<kovoapi::Listener> listener_;
  std::atomic<std::size_t> asked_ = 0;
  std::vector<std::jthread> threads_;
};

struct FormCase {
  const char* name;
  const char* request;
  bool chunked;  // the answer says Transfer-Encoding: chunked
  bool body;     // it carries the body
  bool closes;   // the connection closes after it
};

TEST(StreamedAnswer, ArrivesWholeInEachForm) {
  // Parts larger than the pieces of a body, so that a chunk spans several of them.
  constexpr std::size_t kParts = 4;
  constexpr std::size_t kSize = 150 * 1024;
  const FormCase cases[] = {
      {"HTTP/1.1: chunks", "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n", true, true, false},
      {"HTTP/1.0: up to the end", "GET /stream HTTP/1.0\r\n\r\n", false, true, true},
      {"HEAD: the headers alone", "HEAD /stream HTTP/1.1\r\nHost: x\r\n\r\n", true, false, false},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingListener listener(kParts, kSize, 5s);
    HttpConnection connection(listener.port());
    ASSERT_TRUE(connection.SendRaw(c.request));
    auto res = connection.ReadResponse(!c.body);
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->header("Content-Length"), nullptr);
    const std::string* encoding = res->header("Transfer-Encoding");
    EXPECT_EQ(encoding != nullptr && *encoding == "chunked", c.chunked);
    EXPECT_EQ(res->body == Whole(kParts, kSize), c.body);
    EXPECT_EQ(listener.asked(), c.body ? kParts - 1 : 0);
    if (c.closes) {
      EXPECT_TRUE(connection.WaitForClose());
      continue;
    }
    // Nothing of the answer is left on the connection to be taken for the next one's.
    ASSERT_TRUE(connection.SendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto next = connection.ReadResponse();
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(next->body, "ok");
  }
}

TEST(StreamedAnswer, OneCutOffClosesTheConnectionBeforeItsLastChunk) {
  constexpr std::size_t kParts = 3;
  constexpr std::size_t kSize = 1000;
  StreamingListener listener(kParts, kSize, 5s, true);
  HttpConnection connection(listener.port());
  ASSERT_TRUE(connection.SendRaw("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The client's reader fails on a chunked body that ends before its last chunk.
  EXPECT_FALSE(connection.ReadResponse());
  EXPECT_EQ(listener.asked(), kParts - 1);
  EXPECT_TRUE(listener.AllClosed());
}

// A connection that sends a request and reads only when told, taking no more than room into
// its receive buffer.
class ShortReceiver {
 public:
  ShortReceiver(std::uint16_t port, std::string_view request, int room = 4096) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(request.size());
  }
  ~ShortReceiver() { ::close(fd_); }
  ShortReceiver(const ShortReceiver&) = delete;
  ShortReceiver& operator=(const ShortReceiver&) = delete;

  bool connected() const { return connected_; }
  // Everything the server sent, read up to the end of the stream, with pause between reads.
  std::string ReadToEnd(std::chrono::milliseconds pause = 0ms) {
    const timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string got;
    std::vector<char> buffer(64 * 1024);
    while (true) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) return got;
      got.append(buffer.data(), static_cast<std::size_t>(n));
      std::this_thread::sleep_for(pause);
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Clients that ask for target and never read; others are answered meanwhile.
std::vector<std::unique_ptr<ShortReceiver>> Stalled(const StreamingListener& listener,
                                                    const std::string& target, int clients) {
  std::vector<std::unique_ptr<ShortReceiver>> stalled;
  for (int i = 0; i < clients; ++i) {
    stalled.push_back(std::make_unique<ShortReceiver>(
        listener.port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(stalled.back()->connected());
  }
  std::this_thread::sleep_for(100ms);
  const auto res = test_support::Send(listener.port(), "GET", "/");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "ok");
  return stalled;
}

// The answers stalled clients ask for, 32 MiB each: far more than the sockets' buffers take.
constexpr std::size_t kStalledParts = 128;
constexpr std::size_t kStalledSize = 256 * 1024;
constexpr int kStalledClients = 4;

TEST(StreamedAnswer, AClientThatStopsReadingHoldsAboutOnePartAndIsClosedAfterTheStallLimit) {
  StreamingListener listener(kStalledParts, kStalledSize, 300ms);
  const auto stalled = Stalled(listener, "/stream", kStalledClients);
  // Each holds the part it is writing, and has written no more than the sockets took: a send
  // buffer grows to 4 MiB at most, 16 parts.
  EXPECT_LE(listener.stats().budgetHeld, kStalledClients * 2 * kStalledSize);
  EXPECT_LE(listener.asked(), kStalledClients * 20u);
  // Given up on once a part has waited for the stall limit: the connections are gone, with
  // what they held, and each answer ends without its last chunk.
  EXPECT_TRUE(listener.AllClosed());
  EXPECT_EQ(listener.stats().budgetHeld, 0u);
  EXPECT_LE(listener.asked(), kStalledClients * 20u);
  for (const auto& client : stalled) {
    const std::string got = client->ReadToEnd();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_LT(got.size(), kStalledParts * kStalledSize);
    EXPECT_FALSE(got.ends_with("0\r\n\r\n"));
  }
}

TEST(StreamedAnswer, AClientThatStopsReadingAnAnswerOfKnownLengthIsClosedAfterTheStallLimit) {
  StreamingListener listener(kStalledParts, kStalledSize, 300ms);
  const auto stalled = Stalled(listener, "/whole", kStalledClients);
  EXPECT_TRUE(listener.AllClosed());
  EXPECT_EQ(listener.stats().budgetHeld, 0u);
  for (const auto& client : stalled) {
    const std::string got = client->ReadToEnd();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_LT(got.size(), kStalledParts * kStalledSize);
  }
}

struct SlowReaderCase {
  const char* name;
  const char* request;
  const char* end;  // what the whole answer ends with
};

TEST(StreamedAnswer, AClientThatReadsSlowlyButSteadilyIsNotCutOff) {
  // 16 MiB taken at most 64 KiB at a time every 10 ms: several times the stall limit in all,
  // for the sockets' buffers take a third of it at most, though never that long without taking
  // more. (The server's send buffer calls for more only once a good part of it has gone, up to
  // 2 MiB, which such a reader takes well within the limit.)
  constexpr std::size_t kParts = 64;
  constexpr std::size_t kSize = 256 * 1024;
  constexpr auto kStallLimit = 1s;
  const std::string lastPart = Part(kParts - 1, kSize);
  const SlowReaderCase cases[] = {
      {"known length", "GET /whole HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       lastPart.c_str()},
      {"streamed", "GET /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "0\r\n\r\n"},
  };
  for (const SlowReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingListener listener(kParts, kSize, kStallLimit);
    ShortReceiver client(listener.port(), c.request, 256 * 1024);
    ASSERT_TRUE(client.connected());
    const auto start = std::chrono::steady_clock::now();
    const std::string got = client.ReadToEnd(10ms);
    // The reading took longer than the stall limit, so a limit on the whole answer would
    // have cut it off.
    EXPECT_GT(std::chrono::steady_clock::now() - start, kStallLimit);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_GT(got.size(), kParts * kSize);
    EXPECT_TRUE(got.ends_with(c.end));
  }
}

}  // namespace
