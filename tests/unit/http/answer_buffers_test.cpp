// An answer goes out as the bytes the HTTP library's own writer gives for it: the status line,
// the fields in their order and the body (none for a HEAD), whatever the status, the version, the
// fields and the pieces the body is held in.
#include "http/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using kovoapi::Header;
using kovoapi::ResponseWriter;
using kovoapi::session::AnswerBuffers;
using kovoapi::session::BeastResponse;

std::string ByLibrary(const BeastResponse& res) {
  std::ostringstream out;
  out << res;
  return out.str();
}

std::string Gathered(const AnswerBuffers& answer) {
  std::string out;
  for (const boost::asio::const_buffer& b : answer.buffers())
    out.append(static_cast<const char*>(b.data()), b.size());
  return out;
}

struct AnswerCase {
  const char* name;
  int status;
  std::vector<Header> headers;
  std::string body;
  std::vector<std::string> pieces;  // appended after body
  int version;
  bool keepAlive;
  const char* method;
};

TEST(AnswerBuffers, AreTheBytesTheLibrarysWriterGives) {
  const std::string large(3 * kovoapi::BodyPieces::kPieceSize / 2, 'x');
  const std::vector<AnswerCase> cases = {
      {"month route",
       501,
       {{"Content-Type", "application/json; charset=UTF-8"}},
       "\"GetPlanMonthForDate method not implemented\"\n",
       {},
       11,
       true,
       "GET"},
      {"closing, with CORS",
       200,
       {{"Access-Control-Allow-Origin", "*"}, {"X-A", "1"}},
       "{}\n",
       {},
       11,
       false,
       "GET"},
      {"HTTP/1.0 kept alive", 200, {{"Content-Type", "text/plain"}}, "ok", {}, 10, true, "GET"},
      {"HTTP/1.0 closing", 404, {}, "404 page not found\n", {}, 10, false, "GET"},
      {"no body", 405, {}, "", {}, 11, true, "GET"},
      {"no content", 204, {{"X-B", "2"}}, "", {}, 11, true, "GET"},
      {"a status without a name", 299, {}, "odd", {}, 11, true, "GET"},
      {"a head answer",
       200,
       {{"Content-Type", "application/json"}},
       "{\"a\":1}\n",
       {},
       11,
       true,
       "HEAD"},
      {"values the library trims",
       301,
       {{"Location", "  /a  "}, {"X-Empty", ""}},
       "",
       {},
       11,
       true,
       "GET"},
      {"a head answer in pieces",
       200,
       {{"Content-Type", "application/json"}},
       "",
       {"[", large, "]\n"},
       11,
       true,
       "HEAD"},
      {"a list in pieces",
       200,
       {{"Content-Type", "application/json"}},
       "",
       {"[", large, large, "]\n"},
       11,
       true,
       "GET"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseWriter w;
    w.status = c.status;
    w.headers = c.headers;
    w.body = c.body;
    for (const std::string& piece : c.pieces) w.pieces.Append(piece);
    kovoapi::Request r;
    r.method = c.method;
    const BeastResponse res = kovoapi::session::ToResponse(w, r, c.version, c.keepAlive);
    const AnswerBuffers answer(res);
    const std::string gathered = Gathered(answer);
    EXPECT_EQ(gathered, ByLibrary(res));
    // The answer to a HEAD ends at its header, which gives the length of the body it omits.
    if (r.method == "HEAD") {
      EXPECT_TRUE(gathered.ends_with("\r\n\r\n"));
      std::size_t length = c.body.size();
      for (const std::string& piece : c.pieces) length += piece.size();
      EXPECT_NE(gathered.find("Content-Length: " + std::to_string(length) + "\r\n"),
                std::string::npos);
    }
  }
}

// A connection that takes at most `now` bytes without waiting and the rest when awaited.
struct ShortWrites {
  std::size_t now;
  std::string sent;
  std::size_t awaited = 0;  // writes that had to wait

  boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> ReadSome(
      boost::asio::mutable_buffer) {
    co_return std::tuple(boost::asio::error::eof, std::size_t{0});
  }
  boost::asio::awaitable<boost::system::error_code> AwaitReadable(
      std::optional<std::chrono::milliseconds>) {
    co_return boost::asio::error::eof;
  }
  std::size_t Available() { return 0; }
  std::size_t WriteNow(std::span<const boost::asio::const_buffer> buffers) {
    std::size_t taken = 0;
    for (const boost::asio::const_buffer& b : buffers) {
      const std::size_t n = std::min(b.size(), now - taken);
      sent.append(static_cast<const char*>(b.data()), n);
      taken += n;
    }
    return taken;
  }
  boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> Write(
      kovoapi::session::WriteRest rest) {
    ++awaited;
    std::size_t n = 0;
    for (const boost::asio::const_buffer& b : rest) {
      sent.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    co_return std::tuple(boost::system::error_code{}, n);
  }
  void ShutdownSend() {}
};

// Whatever part of an answer the connection takes at once, the rest follows it whole: the
// bytes sent are the library's, and only an answer not taken whole waits.
TEST(WriteAnswer, SendsTheRestOfWhatTheConnectionTookAtOnce) {
  const std::string large(3 * kovoapi::BodyPieces::kPieceSize / 2, 'y');
  ResponseWriter w;
  w.headers = {{"Content-Type", "application/json"}};
  for (const std::string& piece : {std::string("["), large, large, std::string("]\n")})
    w.pieces.Append(piece);
  kovoapi::Request r;
  r.method = "GET";
  const BeastResponse res = kovoapi::session::ToResponse(w, r, 11, true);
  const std::string expected = ByLibrary(res);
  const std::size_t head = expected.find("\r\n\r\n") + 4;
  const std::size_t takes[] = {
      0, 1, head - 1, head, head + 1, expected.size() - 1, expected.size()};
  for (const std::size_t now : takes) {
    SCOPED_TRACE(now);
    ShortWrites connection{now, {}};
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          EXPECT_FALSE(
              co_await kovoapi::session::WriteAnswer(connection, res, std::chrono::seconds(5)));
        },
        boost::asio::detached);
    io.run();
    EXPECT_EQ(connection.sent, expected);
    EXPECT_EQ(connection.awaited, now < expected.size() ? 1u : 0u);
  }
}

}  // namespace
