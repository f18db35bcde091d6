/*
 * Starts the server on a private cluster for outage tests and checks the answers to refused
 * requests.
 */
#include "tests/support/server_fixture.hpp"

#include <algorithm>

namespace test_support {

bool IsJsonText(const HttpResponse& reply) {
  const std::string& b = reply.body;
  // The shortest match is two quotes and a line feed. Without the size test, one quote and a line
  // feed would pass, its quote counted as both first and last.
  return b.size() >= 3 && b.front() == '"' && b.ends_with("\"\n");
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void OutageServerTest::SetUp() {
  auto started = TestServer::Start(cluster.appSettings());
  ASSERT_TRUE(started) << started.error().text();
  server = std::move(*started);
}

HttpResponse OutageServerTest::Call(const std::string& method, const std::string& target,
                                    const std::string& body, const Headers& headers) {
  return Send(server->port(), method, target, body, headers);
}

void ExpectRefusal(const HttpResponse& reply, const RefusalCase& c) {
  EXPECT_EQ(reply.status, c.status);
  if (c.reply != nullptr) {
    EXPECT_EQ(reply.body, c.reply);
  } else {
    EXPECT_TRUE(IsJsonText(reply)) << reply.body;
  }
  // Also checked when the exact answer is given.
  if (c.names != nullptr) {
    EXPECT_NE(reply.body.find(c.names), std::string::npos) << reply.body;
  }
}

}  // namespace test_support
