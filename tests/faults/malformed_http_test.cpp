// Requests that are not HTTP are refused (400, 431 or the connection closed),
// never reach a handler, and leave the server serving the next connection.
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/test_server.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using test_support::HttpConnection;

// These are 19 bytes, 13 in hexadecimal. Cases below write both numbers out, so a change to the
// text must change them too.
const std::string kBody = R"({"item":"smuggled"})";
// Leaves the header block open: each case adds its own fields and the blank line that ends them.
const std::string kPost = "POST /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\n";

// Numbers the names so that the fields differ. With 11000 fields of 100 bytes, each line takes at
// least 114 bytes with its name and line end, about 1.25 million in sum and so over 1 MiB
// (1048576).
std::string LongHeaders(std::size_t fieldSize, std::size_t count) {
  std::string headers;
  for (std::size_t i = 0; i < count; ++i)
    headers += "X-Filler-" + std::to_string(i) + ": " + std::string(fieldSize, 'a') + "\r\n";
  return headers;
}

struct MalformedCase {
  const char* name;
  // A std::string can carry a NUL. The first case passes its length, 15, because a plain literal
  // would end at that byte.
  std::string bytes;
  std::set<int> answers;  // statuses allowed besides closing without an answer
};

// One server takes the cases in turn, so harm done by one request would show in the requests after
// it. Each case sends its bytes on a fresh connection, then lists the notes on another.
TEST(MalformedHttp, IsRefusedAndTheNextConnectionIsServed) {
  test_support::TestDatabase db;
  auto started = test_support::TestServer::Start(db.appSettings());
  ASSERT_TRUE(started) << started.error().text();
  auto server = std::move(*started);

  // Ends the header block, so what a case appends is read as chunks: a size in hexadecimal, the
  // data, and a chunk of size 0 as the end.
  const std::string chunked = kPost + "Transfer-Encoding: chunked\r\n\r\n";
  const MalformedCase cases[] = {
      // A TLS record's first bytes, the NUL among them sent too.
      {"garbage request line", std::string("\x16\x03\x01\x02\x00 hello\r\n\r\n", 15), {400}},
      {"request line without version", "GET /api/v1/inbox/\r\nHost: x\r\n\r\n", {400}},
      {"unknown protocol", "GET /api/v1/inbox/ HTTX/1.1\r\nHost: x\r\n\r\n", {400}},
      {"version not a number", "GET /api/v1/inbox/ HTTP/1.x\r\nHost: x\r\n\r\n", {400}},
      {"blank inside the target", "GET /api/v1/ inbox/ HTTP/1.1\r\nHost: x\r\n\r\n", {400}},
      {"header line without colon", "GET /api/v1/inbox/ HTTP/1.1\r\nHost x\r\n\r\n", {400}},
      {"blank in a header name", "GET /api/v1/inbox/ HTTP/1.1\r\nX Y: z\r\n\r\n", {400}},
      {"both Content-Length and Transfer-Encoding",
       kPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n13\r\n" + kBody +
           "\r\n0\r\n\r\n",
       {400}},
      {"two different lengths",
       kPost + "Content-Length: 19\r\nContent-Length: 5\r\n\r\n" + kBody,
       {400}},
      {"length not a number", kPost + "Content-Length: 1x\r\n\r\n" + kBody, {400}},
      {"negative length", kPost + "Content-Length: -19\r\n\r\n" + kBody, {400}},
      {"transfer coding other than chunked",
       kPost + "Transfer-Encoding: gzip\r\n\r\n" + kBody,
       {400}},
      {"chunk size not hexadecimal", chunked + "zz\r\n" + kBody + "\r\n0\r\n\r\n", {400}},
      {"chunk size beyond 64 bits",
       chunked + "1ffffffffffffffff\r\n" + kBody + "\r\n0\r\n\r\n",
       {400}},
      {"chunk longer than its size", chunked + "2\r\n" + kBody + "\r\n0\r\n\r\n", {400}},
      {"one header field over 1 MiB",
       "GET /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\n" + LongHeaders((1u << 20) + 16, 1) + "\r\n",
       {431}},
      {"header block over 1 MiB in many fields",
       "GET /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\n" + LongHeaders(100, 11000) + "\r\n",
       {431}},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      HttpConnection connection(server->port());
      ASSERT_TRUE(connection.connected());
      // The server may close before it has read everything; then sending fails.
      (void)connection.SendRaw(c.bytes);
      auto answer = connection.ReadResponse();
      // No answer at all passes too, as closing the connection is a permitted refusal. An answer
      // must have a status the case allows.
      if (answer) {
        EXPECT_TRUE(c.answers.count(answer->status)) << answer->status << " " << answer->body;
        // After a request it could not read, the server cannot find the next one.
        EXPECT_TRUE(connection.WaitForClose());
      }
    }
    HttpConnection next(server->port());
    ASSERT_TRUE(next.SendRaw(test_support::FormatRequest("GET", "/api/v1/inbox/")));
    auto answer = next.ReadResponse();
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, 200);
    // The list must still be empty. Had a handler stored a note from this case or an earlier one,
    // it would appear here.
    EXPECT_EQ(answer->body, "[]\n");
  }
}

}  // namespace
