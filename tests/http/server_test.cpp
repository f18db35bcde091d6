/*
 * Tests the HTTP frame over real loopback connections, from the listener through the CORS filter
 * and the router to small handlers that report what they were given. The fixture runs the server
 * on two threads of its own while the test thread acts as the client, either with a whole request
 * through Send or with raw bytes on an HttpConnection where framing, pipelining or malformed input
 * matters. A captured log serves as the witness of whether a handler ran. The Listener tests at
 * the end do without the fixture and look only at opening and closing.
 */
#include "http/server.hpp"
#include "http/cors.hpp"
#include "kovoapi/routers.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kovoapi::Header;
using kovoapi::Request;
using kovoapi::ResponseWriter;
using test_support::HttpConnection;
using test_support::HttpResponse;

// Tells the client what the handler was given.
boost::asio::awaitable<void> Echo(Request& r, ResponseWriter& w) {
  // The lookup uses the lower-case name and yields null when the header is absent, which shows as
  // "-" in the answer.
  const std::string* probe = r.header("x-probe");
  w.status = 200;
  w.setHeader("Content-Type", "text/plain");
  w.body = "method=" + r.method + " target=" + r.target + " path=" + r.path + " query=" + r.query +
           " id=" + std::string(r.var("id")) + " probe=" + (probe ? *probe : "-") +
           " body=" + std::to_string(r.body.size());
  // Only bodies under 64 bytes are repeated. For a larger one the answer ends with its length,
  // which the test with eight mebibytes relies on.
  if (r.body.size() < 64) w.body += ":" + r.body;
  co_return;
}

// A text of the given length whose bytes tell their place, so that a piece sent twice,
// out of order or not at all shows.
std::string Patterned(std::size_t length) {
  std::string text;
  // As 7 and 26 have no common factor, all 26 letters appear before the pattern repeats: a, h, o,
  // v, c and so on.
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + (i * 7) % 26));
  return text;
}

// A body after its first text in pieces: more than three of them, the last one short.
constexpr std::size_t kPiecesLength = 3 * kovoapi::BodyPieces::kPieceSize + 17;

// The answer is "head:" followed by the pieces, and its Content-Length must cover both. The status
// is left at its default, which the test expects to be 200.
boost::asio::awaitable<void> Pieces(Request&, ResponseWriter& w) {
  w.setHeader("Content-Type", "text/plain");
  w.body = "head:";
  w.pieces.Append(Patterned(kPiecesLength));
  co_return;
}

boost::asio::awaitable<void> Throw(Request&, ResponseWriter&) {
  throw std::logic_error("wrong record type");
  // Not reached, but its presence makes the function a coroutine, so the exception surfaces when
  // the handler is awaited and not when it is called.
  co_return;
}

// The first text of each route is the name that the request log prints. HEAD is registered for
// /pieces alone, which is why HEAD /echo is answered with 405 below.
class TestRoutes : public kovoapi::Router {
 public:
  kovoapi::Routes Routes() const override {
    return {
        {"Echo", "GET", "/echo", Echo},           {"EchoPost", "POST", "/echo", Echo},
        {"EchoItem", "GET", "/items/{id}", Echo}, {"Throw", "GET", "/throw", Throw},
        {"Pieces", "GET", "/pieces", Pieces},     {"PiecesHead", "HEAD", "/pieces", Pieces},
    };
  }
};

// The frame as the process assembles it, over a listener on a free loopback port.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovoapi::CorsOptions cors;
    // PUT is left out so that a preflight asking for it is refused. DELETE is allowed although no
    // route has it, which shows that a preflight is judged by these options and not by the routes.
    cors.allowedMethods = {"GET", "POST", "DELETE"};
    cors.allowedHeaders = {"Content-Type"};
    // The filter wraps the router, so it sees a request first and can add its header even to the
    // router's 404 and 405 answers.
    kovoapi::Handler handler =
        kovoapi::NewCorsFilter(kovoapi::NewRouter({std::make_shared<TestRoutes>()}), cors);
    auto opened = kovoapi::Listener::Open(io_, "127.0.0.1:0", handler);
    ASSERT_TRUE(opened) << opened.error().text();
    listener_ = std::move(*opened);
    // The accept loop is spawned before the threads start: run() returns at once on a context
    // without work, and the threads would end before serving anything.
    boost::asio::co_spawn(io_, listener_->Run(),
                          [this](std::exception_ptr, common::Error) { runEnded_ = true; });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  // The order matters. Clearing the vector joins the threads, so the listener is destroyed only
  // when no thread can still be running its code. The null check covers a SetUp that failed to
  // open it, since TearDown runs even then.
  void TearDown() override {
    if (listener_) listener_->Close();
    io_.stop();
    threads_.clear();
    listener_.reset();
  }

  std::uint16_t port() const { return listener_->port(); }

  // A failed read is recorded and gives an empty response, so the caller's next checks fail
  // instead of touching a missing value.
  HttpResponse Read(HttpConnection& c) {
    common::Result<HttpResponse> res = c.ReadResponse();
    EXPECT_TRUE(res) << res.error().text();
    return res ? *res : HttpResponse{};
  }

  boost::asio::io_context io_{2};
  std::unique_ptr<kovoapi::Listener> listener_;
  // Set on a server thread and read by the test thread, hence atomic.
  std::atomic<bool> runEnded_ = false;
  std::vector<std::jthread> threads_;
};

const std::string kDuration = R"(([0-9]+h)?([0-9]+m)?[0-9]+(\.[0-9]*[1-9])?(ns|µs|ms|s))";

TEST_F(ServerTest, HandsTheRequestOverAsSent) {
  // The two headers differ only in case, so they count as one name sent twice, and the handler is
  // given the first. The target and the query stay as sent, while the path and the variable are
  // decoded: %41%20b becomes "A b".
  HttpResponse res = test_support::Send(port(), "GET", "/items/%41%20b?x=%20&y", "",
                                        {{"x-probe", "one"}, {"X-Probe", "two"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body,
            "method=GET target=/items/%41%20b?x=%20&y path=/items/A b query=x=%20&y id=A b "
            "probe=one body=0:");
  EXPECT_EQ(test_support::Send(port(), "POST", "/echo", "{\"a\":1}").body,
            "method=POST target=/echo path=/echo query= id= probe=- body=7:{\"a\":1}");
  // An escaped slash is a slash once decoded, so the variable cannot take it.
  EXPECT_EQ(test_support::Send(port(), "GET", "/items/a%2Fb").status, 404);
}

TEST_F(ServerTest, RedirectsDoubleSlashBeforeRouting) {
  HttpConnection c(port());
  // Sent raw so that the double slash reaches the server exactly as written.
  ASSERT_TRUE(c.SendRaw("GET //echo?a=b HTTP/1.1\r\nHost: x\r\n\r\n"));
  HttpResponse res = Read(c);
  EXPECT_EQ(res.status, 301);
  ASSERT_NE(res.header("Location"), nullptr);
  EXPECT_EQ(*res.header("Location"), "/echo?a=b");
  // On a connection that stays open, the explicit zero tells the client that no body follows;
  // without a length it would have to wait for the close.
  ASSERT_NE(res.header("Content-Length"), nullptr);
  EXPECT_EQ(*res.header("Content-Length"), "0");
  EXPECT_EQ(res.body, "");
  // The connection stays usable.
  ASSERT_TRUE(c.SendRaw("PUT /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
  res = Read(c);
  EXPECT_EQ(res.status, 405);
  EXPECT_EQ(res.header("Content-Type"), nullptr);
  ASSERT_NE(res.header("Content-Length"), nullptr);
  EXPECT_EQ(*res.header("Content-Length"), "0");
}

TEST_F(ServerTest, ServesHttp10) {
  {
    HttpConnection c(port());
    ASSERT_TRUE(c.SendRaw("GET /echo HTTP/1.0\r\n\r\n"));
    HttpResponse res = Read(c);
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(res.body.starts_with("method=GET target=/echo ")) << res.body;
    EXPECT_TRUE(c.WaitForClose()) << "HTTP/1.0 closes after the answer by default";
  }
  HttpConnection c(port());
  // In HTTP/1.0 keeping the connection must be asked for and confirmed, so the answer has to carry
  // the header before a second request makes sense.
  ASSERT_TRUE(c.SendRaw("GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  HttpResponse res = Read(c);
  EXPECT_EQ(res.status, 200);
  ASSERT_NE(res.header("Connection"), nullptr);
  EXPECT_EQ(*res.header("Connection"), "keep-alive");
  ASSERT_TRUE(c.SendRaw("GET /echo?again HTTP/1.0\r\n\r\n"));
  res = Read(c);
  EXPECT_TRUE(res.body.starts_with("method=GET target=/echo?again ")) << res.body;
}

TEST_F(ServerTest, AnswersPipelinedRequestsInOrder) {
  HttpConnection c(port());
  // All four requests go out before any answer is read. The chunks of 3 and 2 bytes must arrive as
  // the one body abcde, and the 404 in third place must not end the connection or shift the answer
  // after it.
  ASSERT_TRUE(
      c.SendRaw("GET /echo?n=1 HTTP/1.1\r\nHost: x\r\n\r\n"
                "POST /echo?n=2 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
                "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"
                "GET /echo?n=4 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(Read(c).body.starts_with("method=GET target=/echo?n=1 "));
  HttpResponse second = Read(c);
  EXPECT_TRUE(second.body.starts_with("method=POST target=/echo?n=2 ")) << second.body;
  EXPECT_TRUE(second.body.ends_with("body=5:abcde")) << second.body;
  HttpResponse third = Read(c);
  EXPECT_EQ(third.status, 404);
  EXPECT_EQ(third.body, "404 page not found\n");
  EXPECT_TRUE(Read(c).body.starts_with("method=GET target=/echo?n=4 "));
  EXPECT_TRUE(c.WaitForClose());
}

// A body held in pieces goes out whole, framed by its length: the answers after it on
// the connection are read right.
TEST_F(ServerTest, SendsABodyInPiecesWithItsLength) {
  HttpConnection c(port());
  ASSERT_TRUE(
      c.SendRaw("GET /pieces HTTP/1.1\r\nHost: x\r\n\r\n"
                "HEAD /pieces HTTP/1.1\r\nHost: x\r\n\r\n"
                "GET /pieces HTTP/1.1\r\nHost: x\r\n\r\n"
                "GET /echo?after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  const std::string body = "head:" + Patterned(kPiecesLength);
  auto expectFramed = [&](const HttpResponse& res, const std::string& sent) {
    EXPECT_EQ(res.status, 200);
    ASSERT_NE(res.header("Content-Length"), nullptr);
    EXPECT_EQ(*res.header("Content-Length"), std::to_string(body.size()));
    // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole body.
    EXPECT_TRUE(res.body == sent) << res.body.size() << " bytes";
  };
  expectFramed(Read(c), body);
  // The argument tells the reader that this answers a HEAD: its Content-Length names the full size
  // although no body follows. Read as an ordinary answer, it would swallow the bytes of the next
  // one.
  common::Result<HttpResponse> head = c.ReadResponse(true);
  ASSERT_TRUE(head) << head.error().text();
  expectFramed(*head, "");
  expectFramed(Read(c), body);
  EXPECT_TRUE(Read(c).body.starts_with("method=GET target=/echo?after "));
  EXPECT_TRUE(c.WaitForClose());
}

TEST_F(ServerTest, AnswersAClientThatExpectsContinue) {
  HttpConnection c(port());
  // The client does not wait for the interim answer: the body and another request follow in the
  // same write, so exactly three bytes must be taken as the body.
  ASSERT_TRUE(c.SendRaw(
      "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc"
      "GET /echo?after HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The interim answer is well formed and the final ones follow in order.
  HttpResponse res = Read(c);
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(res.body.ends_with("body=3:abc")) << res.body;
  EXPECT_TRUE(Read(c).body.starts_with("method=GET target=/echo?after "));
}

TEST_F(ServerTest, TakesLargeHeadersAndBodiesUpToItsLimits) {
  HttpResponse res =
      test_support::Send(port(), "GET", "/echo", "", {{"X-Probe", std::string(900 * 1024, 'h')}});
  EXPECT_EQ(res.status, 200);
  // 8 << 20 is 8388608 bytes, the limit itself, which is still accepted.
  res = test_support::Send(port(), "POST", "/echo", std::string(8 << 20, 'b'));
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(res.body.ends_with(" body=8388608")) << res.body.substr(0, 200);
}

TEST_F(ServerTest, RefusesAnOverlongHeaderBlockAndCloses) {
  test_support::LogCapture log;
  HttpConnection c(port());
  std::string request = "GET /echo HTTP/1.1\r\nHost: x\r\n";
  // Twenty values of 56 KiB make 1120 KiB, while the 900 KiB header in the test above is accepted.
  for (int i = 0; i < 20; ++i)
    request += "X-Pad-" + std::to_string(i) + ": " + std::string(56 * 1024, 'p') + "\r\n";
  request += "\r\n";
  ASSERT_TRUE(c.SendRaw(request));
  HttpResponse res = Read(c);
  EXPECT_EQ(res.status, 431);
  EXPECT_TRUE(c.WaitForClose());
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(ServerTest, RefusesABodyOverEightMebibytesBeforeAnyHandler) {
  test_support::LogCapture log;
  struct Case {
    std::string name;
    std::string head;
    std::string body;
  };
  const std::string big(9 << 20, 'b');
  std::string chunked;
  // Nine chunks of one mebibyte each; the size line is hexadecimal, and 0x100000 is 1 << 20. No
  // length is declared in this form, so the server can only find the excess while reading.
  for (std::size_t sent = 0; sent < big.size(); sent += 1 << 20)
    chunked += "100000\r\n" + big.substr(sent, 1 << 20) + "\r\n";
  chunked += "0\r\n\r\n";
  const std::vector<Case> cases = {
      {"declared length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 9437184\r\n\r\n", big},
      {"chunked", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunked},
  };
  for (const auto& c : cases) {
    HttpConnection connection(port());
    ASSERT_TRUE(connection.SendRaw(c.head + c.body)) << c.name;
    HttpResponse res = Read(connection);
    EXPECT_EQ(res.status, 413) << c.name;
    ASSERT_NE(res.header("Content-Type"), nullptr) << c.name;
    EXPECT_EQ(*res.header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(res.body, "\"request body too large\"\n") << c.name;
    EXPECT_TRUE(connection.WaitForClose()) << c.name;
  }
  // A handled request leaves a line in the log, so an empty log shows that the refusal came before
  // the handler.
  EXPECT_TRUE(log.messages().empty()) << "no handler ran";
}

TEST_F(ServerTest, AnswersMalformedRequestsWithBadRequest) {
  // In turn: no valid request line, a length that is not a number, a broken percent escape, and a
  // transfer coding the server does not take. In the last, the end of the body is unknown, so the
  // bytes behind it cannot be trusted to be a request.
  const std::vector<std::string> requests = {
      "GARBAGE\r\n\r\n",
      "GET /echo HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "GET /echo%zz HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /echo HTTP/1.1\r\n\r\n",
  };
  for (const std::string& request : requests) {
    HttpConnection c(port());
    ASSERT_TRUE(c.SendRaw(request));
    EXPECT_EQ(Read(c).status, 400) << request;
  }
}

TEST_F(ServerTest, LogsHandledRequestsOnly) {
  test_support::LogCapture log;
  struct Case {
    std::string method;
    std::string target;
    std::vector<Header> headers;
    int status;
  };
  const Header origin{"Origin", "http://example.test"};
  // A redirected POST gets 308, which obliges the client to keep method and body, where GET gets
  // 301. The preflights are settled by the filter: 200 even for the unknown path /none, 405 for a
  // method not allowed, 400 when no method is named, and 403 for a header not allowed.
  const std::vector<Case> unlogged = {
      {"GET", "//echo", {}, 301},
      {"GET", "/echo/", {origin}, 301},
      {"POST", "/echo/", {}, 308},
      {"PUT", "/echo", {origin}, 405},
      {"HEAD", "/echo", {}, 405},
      {"GET", "/none", {origin}, 404},
      {"OPTIONS", "/echo", {}, 200},
      {"OPTIONS", "/none", {origin, {"Access-Control-Request-Method", "DELETE"}}, 200},
      {"OPTIONS", "/echo", {origin, {"Access-Control-Request-Method", "PUT"}}, 405},
      {"OPTIONS", "/echo", {origin}, 400},
      {"OPTIONS",
       "/echo",
       {origin,
        {"Access-Control-Request-Method", "GET"},
        {"Access-Control-Request-Headers", "X-Requested-With"}},
       403},
  };
  for (const auto& c : unlogged) {
    HttpResponse res = test_support::Send(port(), c.method, c.target, "", c.headers);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    // Non-preflight requests with an Origin get the header whatever the router answers.
    bool wantsOrigin = c.method != "OPTIONS" && !c.headers.empty();
    // An OPTIONS request gets the header only if it had an Origin and was granted, so the plain
    // OPTIONS /echo with its 200 goes without.
    EXPECT_EQ(res.header("Access-Control-Allow-Origin") != nullptr,
              wantsOrigin || (c.method == "OPTIONS" && c.status == 200 && !c.headers.empty()))
        << c.method << " " << c.target;
  }
  EXPECT_TRUE(log.messages().empty());

  HttpResponse res = test_support::Send(port(), "GET", "/echo?x=1", "", {origin});
  EXPECT_EQ(res.status, 200);
  ASSERT_NE(res.header("Access-Control-Allow-Origin"), nullptr);
  EXPECT_EQ(*res.header("Access-Control-Allow-Origin"), "*");
  test_support::Send(port(), "POST", "/echo", "x");
  std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  // A line holds the method, the target with its query, the route's name and the time taken.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("GET /echo\\?x=1 Echo " + kDuration)))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("POST /echo EchoPost " + kDuration)))
      << lines[1];
}

TEST_F(ServerTest, ClosesTheConnectionWhenAHandlerThrowsAndGoesOn) {
  test_support::LogCapture log;
  {
    HttpConnection c(port());
    ASSERT_TRUE(c.SendRaw("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(c.WaitForClose()) << "no answer, the connection is closed";
  }
  std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("GET /throw"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("wrong record type"), std::string::npos) << lines[0];
  // A new connection is served as usual, so the exception ended only the one it came from.
  EXPECT_EQ(test_support::Send(port(), "GET", "/echo").status, 200);
}

TEST_F(ServerTest, AcceptsAgainAfterRunningOutOfFileDescriptors) {
  test_support::LogCapture log;
  // Nothing below may need a descriptor of its own until they are given back.
  const std::uint16_t listening = port();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges, and 256 keeps
  // the loop that uses up the descriptors short.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Take every free descriptor but one, which the client's socket gets.
  std::vector<int> held;
  for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
  ASSERT_FALSE(held.empty());
  ::close(held.back());
  held.pop_back();
  // The kernel completes the connection before the server accepts it, so connecting and sending
  // succeed here although accept has no descriptor left to give.
  HttpConnection c(listening);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.SendRaw("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Wait until the listener has met the shortage, then end it.
  auto starved = [&] {
    for (const std::string& m : log.messages())
      if (m.find("Accepting on") != std::string::npos) return true;
    return false;
  };
  // Waits for at most 2000 times 5 ms, ten seconds, and goes on as soon as the message appears.
  for (int i = 0; i < 2000 && !starved(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(starved()) << "the shortage was logged";
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // The request sent during the shortage is answered on the same connection, so the waiting client
  // was not dropped.
  EXPECT_EQ(Read(c).status, 200);
  EXPECT_FALSE(runEnded_) << "the accept loop goes on";
}

TEST(Listener, RunEndsWithAnErrorOnceClosed) {
  boost::asio::io_context io;
  auto opened = kovoapi::Listener::Open(io, "127.0.0.1:0", kovoapi::Handler{});
  ASSERT_TRUE(opened) << opened.error().text();
  std::optional<common::Error> ended;
  // Nothing runs before io.run(), so the listener is already closed when the accept loop starts.
  // run() then returns once the loop has ended and no work is left.
  boost::asio::co_spawn(io, (*opened)->Run(),
                        [&](std::exception_ptr, common::Error err) { ended = err; });
  (*opened)->Close();
  io.run();
  ASSERT_TRUE(ended);
  EXPECT_NE(ended->text().find("closed"), std::string::npos) << ended->text();
}

TEST(Listener, ReportsAddressesItCannotServe) {
  boost::asio::io_context io;
  auto first = kovoapi::Listener::Open(io, "127.0.0.1:0", kovoapi::Handler{});
  ASSERT_TRUE(first) << first.error().text();
  const std::string taken = "127.0.0.1:" + std::to_string((*first)->port());
  // A port in use, no port at all, a name in place of a number, a port above 65535 and an address
  // of five parts. The first listener must stay open throughout, as it is what keeps the port
  // taken.
  for (const std::string& address : {taken, std::string("127.0.0.1"), std::string("host:1"),
                                     std::string("127.0.0.1:70000"), std::string("1.2.3.4.5:80")}) {
    auto opened = kovoapi::Listener::Open(io, address, kovoapi::Handler{});
    ASSERT_FALSE(opened) << address;
    EXPECT_FALSE(opened.error().text().empty());
    EXPECT_EQ(opened.error().text().back(), '.') << opened.error().text();
  }
  // An empty host is accepted, and port() must report the port the system chose and not the 0 that
  // was asked for.
  auto any = kovoapi::Listener::Open(io, ":0", kovoapi::Handler{});
  ASSERT_TRUE(any) << any.error().text();
  EXPECT_NE((*any)->port(), 0);
}

}  // namespace
