// A database whose tables the server's role cannot create (it neither owns the database
// nor may create in its schema): the start says so in its process log and serves anyway,
// as the requests that need the tables may work once someone has made them.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(MissingTables, StartNamesThemAndTheRoleAndKeepsServing) {
  const test_support::TestRole role;
  const test_support::TestDatabase db;
  app::Settings settings = db.appSettingsAs(role);
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  auto child = faults::ChildProcess::Server(settings);
  ASSERT_TRUE(child->awaitListening(port, 60s)) << child->output();

  const test_support::HttpResponse inbox = test_support::Send(port, "GET", "/api/v1/inbox/");
  EXPECT_EQ(inbox.status, 500) << inbox.body;
  const test_support::HttpResponse page = test_support::Send(port, "GET", "/ui/");
  EXPECT_EQ(page.status, 200);

  const std::string output = child->output();
  const std::string named =
      "tables journals, plan_days, plan_weeks, plan_months, tracking_categories, "
      "tracking_items, inboxes,";
  const std::size_t line = output.find(named);
  ASSERT_NE(line, std::string::npos) << output;
  EXPECT_EQ(output.find(named, line + 1), std::string::npos) << output;
  const std::string lineText = output.substr(line, output.find('\n', line) - line);
  EXPECT_NE(lineText.find("role " + role.name()), std::string::npos) << lineText;
  EXPECT_NE(lineText.find("own the database " + db.name()), std::string::npos) << lineText;
  EXPECT_LT(output.find("Connected to database."), line) << output;
  EXPECT_LT(line, output.find("Starting server.")) << output;
  EXPECT_EQ(output.find(role.password()), std::string::npos) << output;
}

}  // namespace
