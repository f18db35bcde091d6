// A role that may create the planner's tables but not the extension search needs (it owns
// the schema, not the database): the start says that search is off and why, search is
// answered 501 and every other route serves as before.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(SearchUnavailable, StartSaysSoAndSearchIsAnswered501) {
  const test_support::TestRole role;
  const test_support::TestDatabase db;
  db.exec("ALTER SCHEMA public OWNER TO " + role.name());
  app::Settings settings = db.appSettingsAs(role);
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  auto child = faults::ChildProcess::Server(settings);
  ASSERT_TRUE(child->awaitListening(port, 60s)) << child->output();

  const test_support::HttpResponse search =
      test_support::Send(port, "GET", "/api/v1/search?q=landlord");
  EXPECT_EQ(search.status, 501) << search.body;
  EXPECT_NE(search.body.find("unaccent"), std::string::npos) << search.body;
  EXPECT_EQ(test_support::Send(port, "GET", "/api/v1/search?q=").status, 400);
  const test_support::HttpResponse days =
      test_support::Send(port, "GET", "/api/v1/days?from=2024-01-01&to=2024-12-31");
  EXPECT_EQ(days.status, 200) << days.body;
  EXPECT_EQ(days.body, "[]\n");

  const std::string output = child->output();
  const std::size_t line = output.find("Search is off");
  ASSERT_NE(line, std::string::npos) << output;
  const std::string lineText = output.substr(line, output.find('\n', line) - line);
  EXPECT_NE(lineText.find("unaccent"), std::string::npos) << lineText;
  EXPECT_LT(line, output.find("Starting server.")) << output;
}

}  // namespace
