/*
 * Sends requests whose path or body carries control characters and checks how the process log
 * writes them. Each case passes through one loop that captures the log, sends the raw request,
 * waits for the answer, then examines the raw lines for forbidden bytes and the messages for the
 * escaped text.
 */
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::HttpConnection;

struct ForgeryCase {
  const char* name;
  std::string request;  // as sent
  std::string logged;   // a message the log must hold, the client's text escaped
};

class LogLinesTest : public test_support::ServerTest {};

// Client text in a process-log line can neither end the line nor steer a terminal, so
// every line is one entry with a stamp of the server's own.
TEST_F(LogLinesTest, ClientTextCannotForgeOrColourLines) {
  using test_support::FormatRequest;
  // Expected texts are mostly raw literals, so \n there means a backslash and an n: "x%0AStarting"
  // must be logged as x\nStarting on one line. In the last case a backslash sent by the client is
  // not doubled, and é stays unescaped.
  const ForgeryCase cases[] = {
      {"line feed in a path date",
       FormatRequest("GET", "/api/v1/tracking/entry/x%0AStarting%20server."),
       R"([ERROR] Could not parse date string x\nStarting server.)"},
      {"whole forged line in a body date",
       FormatRequest(
           "POST", "/api/v1/journal/entry/",
           R"({"date":"y\n2099/01/01 00:00:00 DELETE /api/v1/inbox/1 DeleteInboxItem 1.0ms"})"),
       R"([ERROR] Could not parse date string y\n2099/01/01 00:00:00 DELETE /api/v1/inbox/1 DeleteInboxItem 1.0ms)"},
      {"carriage return, tab and escape sequence",
       FormatRequest("GET", "/api/v1/plan/day/entry/%0D%09%1B%5B31mred%7F"),
       R"([ERROR] Could not parse date string \r\t\x1b[31mred\x7f)"},
      {"next line from the C1 range", FormatRequest("GET", "/api/v1/journal/entry/%C2%85x%C2%9B"),
       R"([ERROR] Could not parse date string \u0085x\u009b)"},
      {"C1 range in the request line as sent", FormatRequest("DELETE", "/api/v1/inbox/\xC2\x85"),
       R"(DELETE /api/v1/inbox/\u0085 DeleteInboxItem)"},
      {"text that only looks escaped stays",
       FormatRequest("GET", "/api/v1/journal/entry/%C3%A9%5Cn"),
       "[ERROR] Could not parse date string \xC3\xA9\\n"},
  };
  for (const ForgeryCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    {
      HttpConnection connection(server->port());
      ASSERT_TRUE(connection.SendRaw(c.request));
      // The answer is awaited before the log is read.
      ASSERT_TRUE(connection.ReadResponse());
    }
    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find_first_of("\r\x1b\x7f"), std::string::npos) << line;
      // The first line feed must also be the last character, so a line holds one and ends with it.
      EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
      EXPECT_EQ(line.find("\xC2\x85"), std::string::npos) << line;
    }
    bool found = false;
    // A prefix is enough, as a message may go on after the expected text.
    for (const std::string& message : log.messages())
      found = found || message.starts_with(c.logged);
    EXPECT_TRUE(found) << c.logged;
  }
}

}  // namespace
