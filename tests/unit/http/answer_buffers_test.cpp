// An answer goes out as the bytes the HTTP library's own message and writer give for it: the
// status line, the fields in their order with those that frame the answer as the library sets
// them, and the body (none for a HEAD, none yet for a streamed answer), whatever the status, the
// version, the fields and the pieces the body is held in.
#include "http/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace http = boost::beast::http;
using kovoapi::Header;
using kovoapi::ResponseWriter;
using kovoapi::session::AnswerBuffers;
using kovoapi::session::AnswerHead;

// The answer as the library frames it: the fields inserted in order, then persistence and the
// body's length, or its chunks, set by the library's own rules, and written by its writer.
struct ByLibrary {
  std::string bytes;
  bool chunked;
  bool needEof;
};

ByLibrary LibraryAnswer(const ResponseWriter& w, const kovoapi::Request& r, int version,
                        bool keepAlive) {
  http::response<http::string_body> res;
  res.result(static_cast<unsigned>(w.status));
  res.version(11);
  for (const Header& h : w.headers) res.insert(h.name, h.value);
  if (w.stream && version < 11) keepAlive = false;
  if (version < 11)
    res.set(http::field::connection, keepAlive ? "keep-alive" : "close");
  else
    res.keep_alive(keepAlive);
  std::ostringstream out;
  if (w.stream) {
    if (version >= 11) res.chunked(true);
    out << res.base();
  } else {
    res.body() = w.body;
    for (const std::string& piece : w.pieces.pieces()) res.body() += piece;
    res.prepare_payload();
    if (r.method == "HEAD")
      out << res.base();
    else
      out << res;
  }
  return ByLibrary{out.str(), res.chunked(), res.need_eof()};
}

std::string Gathered(const AnswerBuffers& answer) {
  std::string out;
  for (const boost::asio::const_buffer& b : answer.buffers())
    out.append(static_cast<const char*>(b.data()), b.size());
  return out;
}

kovoapi::AnswerStream NoParts() {
  return [](kovoapi::BodyPieces&) -> boost::asio::awaitable<kovoapi::StreamStep> {
    co_return kovoapi::StreamStep::kEnd;
  };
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
  bool streamed = false;
};

TEST(AnswerBuffers, AreTheBytesTheLibrarysWriterGives) {
  const std::string large(3 * kovoapi::BodyPieces::kPieceSize / 2, 'x');
  const std::vector<Header> json = {{"Content-Type", "application/json"}};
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
      {"not modified", 304, {{"ETag", "\"7\""}}, "", {}, 11, true, "GET"},
      {"a status without a name", 299, {}, "odd", {}, 11, true, "GET"},
      {"a head answer", 200, json, "{\"a\":1}\n", {}, 11, true, "HEAD"},
      {"values the library trims",
       301,
       {{"Location", " \t /a  "}, {"X-Empty", ""}, {"X-Blank", "  "}},
       "",
       {},
       11,
       true,
       "GET"},
      {"fields of one name go together",
       200,
       {{"Vary", "Origin"}, {"X-A", "1"}, {"vary", "Accept"}, {"X-B", "2"}, {"VARY", "Cookie"}},
       "{}",
       {},
       11,
       true,
       "GET"},
      {"a head answer in pieces", 200, json, "", {"[", large, "]\n"}, 11, true, "HEAD"},
      {"a list in pieces", 200, json, "", {"[", large, large, "]\n"}, 11, true, "GET"},
      {"a body and pieces after it", 200, json, "[", {large, "]\n"}, 11, true, "GET"},
      {"streamed", 200, json, "[", {"1"}, 11, true, "GET", true},
      {"streamed, closing", 200, json, "", {}, 11, false, "GET", true},
      {"streamed to HTTP/1.0", 200, json, "[", {}, 10, true, "GET", true},
      {"streamed, a head answer", 200, json, "[", {}, 11, true, "HEAD", true},
      // Fields that frame the answer, as a handler might set them: the library's rules hold.
      {"the handler's length is replaced",
       200,
       {{"content-length", "99"}, {"X-A", "1"}},
       "abc",
       {},
       11,
       true,
       "GET"},
      {"the handler's persistence tokens, kept alive",
       200,
       {{"connection", "Upgrade, close"}, {"Connection", "x"}},
       "",
       {},
       11,
       true,
       "GET"},
      {"the handler's persistence tokens, closing",
       200,
       {{"Connection", "keep-alive, Upgrade"}},
       "",
       {},
       11,
       false,
       "GET"},
      {"the handler's close, closing", 200, {{"Connection", "close"}}, "", {}, 11, false, "GET"},
      {"the handler's persistence to HTTP/1.0",
       200,
       {{"Connection", "Upgrade"}},
       "",
       {},
       10,
       true,
       "GET"},
      {"the handler's coding on a known length",
       200,
       {{"Transfer-Encoding", "gzip, chunked"}, {"X-A", "1"}},
       "abc",
       {},
       11,
       true,
       "GET"},
      {"the handler's chunks alone on a known length",
       200,
       {{"Transfer-Encoding", "chunked"}},
       "abc",
       {},
       11,
       true,
       "GET"},
      {"the handler's coding on a stream",
       200,
       {{"Transfer-Encoding", "gzip"}, {"Content-Length", "5"}, {"X-A", "1"}},
       "",
       {},
       11,
       true,
       "GET",
       true},
      {"the handler's chunks on a stream",
       200,
       {{"transfer-encoding", "chunked"}, {"X-A", "1"}},
       "",
       {},
       11,
       true,
       "GET",
       true},
      {"the handler's length on a stream to HTTP/1.0",
       200,
       {{"Content-Length", "5"}},
       "",
       {},
       10,
       true,
       "GET",
       true},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseWriter w;
    w.status = c.status;
    w.headers = c.headers;
    w.body = c.body;
    for (const std::string& piece : c.pieces) w.pieces.Append(piece);
    if (c.streamed) w.stream = NoParts();
    kovoapi::Request r;
    r.method = c.method;
    const ByLibrary expected = LibraryAnswer(w, r, c.version, c.keepAlive);
    const AnswerHead head(w, r, c.version, c.keepAlive);
    std::string text;
    const AnswerBuffers answer(w, head, text);
    const std::string gathered = Gathered(answer);
    EXPECT_EQ(gathered, expected.bytes);
    EXPECT_EQ(head.size(), expected.bytes.find("\r\n\r\n") + 4);
    if (c.streamed) {
      EXPECT_EQ(head.chunked(), expected.chunked);
    }
    EXPECT_EQ(head.close(), expected.needEof);
    // The answer to a HEAD ends at its header, which gives the length of the body it omits.
    if (r.method == "HEAD" && !c.streamed) {
      EXPECT_TRUE(gathered.ends_with("\r\n\r\n"));
      std::size_t length = c.body.size();
      for (const std::string& piece : c.pieces) length += piece.size();
      EXPECT_NE(gathered.find("Content-Length: " + std::to_string(length) + "\r\n"),
                std::string::npos);
    }
  }
}

// An answer the library could not frame is a programming error, as it is for the library.
TEST(AnswerHead, RefusesWhatTheLibraryRefuses) {
  const struct {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"a body on no content", 204, "x"},
      {"a body on not modified", 304, "x"},
      {"a body on an interim answer", 103, "x"},
      {"a status of four digits", 1000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseWriter w;
    w.status = c.status;
    w.body = c.body;
    kovoapi::Request r;
    r.method = "GET";
    EXPECT_THROW(AnswerHead(w, r, 11, true), std::invalid_argument);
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
  const AnswerHead head(w, r, 11, true);
  const std::string expected = LibraryAnswer(w, r, 11, true).bytes;
  const std::size_t headEnd = expected.find("\r\n\r\n") + 4;
  const std::size_t takes[] = {
      0, 1, headEnd - 1, headEnd, headEnd + 1, expected.size() - 1, expected.size()};
  for (const std::size_t now : takes) {
    SCOPED_TRACE(now);
    ShortWrites connection{now, {}};
    std::string text;
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          EXPECT_FALSE(co_await kovoapi::session::WriteAnswer(connection, w, head, text,
                                                              std::chrono::seconds(5)));
        },
        boost::asio::detached);
    io.run();
    EXPECT_EQ(connection.sent, expected);
    EXPECT_EQ(connection.awaited, now < expected.size() ? 1u : 0u);
  }
}

}  // namespace
