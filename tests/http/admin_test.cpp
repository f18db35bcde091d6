// The admin listener: health, readiness and metrics on an address of their own, apart from
// the API's routes, CORS rules and token.
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/server_fixture.hpp"
#include "tests/support/test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using test_support::HttpResponse;
using test_support::Send;

const std::string kToken = "Wc3nR8vT1kP6yH2mQ9zL4xB7fD0sJ5gA";

class AdminTest : public test_support::ServerTest {
 protected:
  void Configure(app::Settings& settings) override {
    settings.adminAddress = "127.0.0.1:0";
    settings.apiToken = kToken;
  }

  HttpResponse Admin(const std::string& method, const std::string& target) {
    return Send(server->adminPort(), method, target);
  }
};

TEST_F(AdminTest, AnswersItsRoutesWithoutTheToken) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* contentType;
    const char* body;  // the whole body; null: not checked here
  };
  const Case cases[] = {
      {"GET", "/healthz", 200, "application/json; charset=UTF-8", "{\"serving\":true}\n"},
      {"GET", "/readyz", 200, "application/json; charset=UTF-8", "{\"ready\":true}\n"},
      {"HEAD", "/readyz", 200, "application/json; charset=UTF-8", ""},
      {"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8", nullptr},
      {"GET", "/readyz?verbose=1", 200, "application/json; charset=UTF-8", "{\"ready\":true}\n"},
      {"POST", "/healthz", 405, "application/json; charset=UTF-8", "\"method not allowed\"\n"},
      {"DELETE", "/metrics", 405, "application/json; charset=UTF-8", "\"method not allowed\"\n"},
      // The API's routes and files are not served here.
      {"GET", "/api/v1/inbox/", 404, "application/json; charset=UTF-8", "\"not found\"\n"},
      {"GET", "/ui/", 404, "application/json; charset=UTF-8", "\"not found\"\n"},
      {"GET", "/healthz/", 404, "application/json; charset=UTF-8", "\"not found\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const HttpResponse reply = Admin(c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    ASSERT_NE(reply.header("Content-Type"), nullptr);
    EXPECT_EQ(*reply.header("Content-Type"), c.contentType);
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), nullptr);
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body);
    }
    if (c.status == 405) {
      ASSERT_NE(reply.header("Allow"), nullptr);
      EXPECT_EQ(*reply.header("Allow"), "GET, HEAD");
    }
  }
}

TEST_F(AdminTest, ApiPortServesNoAdminRouteAndStillAsksForTheToken) {
  for (const char* target : {"/healthz", "/readyz", "/metrics"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Call("GET", target).status, 404);
  }
  EXPECT_EQ(Call("GET", "/api/v1/inbox/").status, 401);
  EXPECT_EQ(Call("GET", "/api/v1/inbox/", "", {{"Authorization", "Bearer " + kToken}}).status, 200);
}

TEST_F(AdminTest, ReadinessNamesTheTablesRenamedAwayUntilTheyAreBack) {
  db.exec(
      "ALTER TABLE journals RENAME TO journals_away; "
      "ALTER TABLE inboxes RENAME TO inboxes_away");
  HttpResponse reply = Admin("GET", "/readyz");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body,
            "{\"ready\":false,\"reason\":\"tables missing\",\"missing\":[\"journals\","
            "\"inboxes\"]}\n");
  EXPECT_EQ(Admin("GET", "/healthz").status, 200);

  db.exec(
      "ALTER TABLE journals_away RENAME TO journals; "
      "ALTER TABLE inboxes_away RENAME TO inboxes");
  reply = Admin("GET", "/readyz");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ready\":true}\n");
}

TEST_F(AdminTest, ReadinessIsWithdrawnFromTheStartOfADrain) {
  ASSERT_EQ(Admin("GET", "/readyz").status, 200);
  EXPECT_TRUE(server->server().drain(5s).empty());
  const HttpResponse reply = Admin("GET", "/readyz");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "{\"ready\":false,\"reason\":\"stopping\"}\n");
  EXPECT_EQ(Admin("GET", "/healthz").status, 200);
}

// The value of the sample with exactly these name and labels in the text, or -1.
double Sample(const std::string& text, const std::string& series) {
  const std::size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + series.size() + 2));
}

TEST_F(AdminTest, MetricsCountTheApiRequestsByRouteAndClass) {
  const test_support::Headers token{{"Authorization", "Bearer " + kToken}};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Call("GET", "/api/v1/inbox/", "", token).status, 200);
  ASSERT_EQ(Call("POST", "/api/v1/inbox/", R"({"item":"x"})", token).status, 200);
  ASSERT_EQ(Call("GET", "/api/v1/inbox/").status, 401);
  ASSERT_EQ(Call("GET", "/ui/").status, 200);
  ASSERT_EQ(Call("GET", "/nowhere").status, 404);
  // Reads by key go out in batches.
  for (int i = 0; i < 2; ++i)
    ASSERT_NE(
        Call("GET", "/api/v1/journal/entry/2024-01-0" + std::to_string(i + 1), "", token).status,
        0);
  const test_support::HttpConnection held(server->port());
  ASSERT_TRUE(held.connected());
  // The admin listener's own requests are not counted among the API's.
  ASSERT_EQ(Admin("GET", "/healthz").status, 200);
  const HttpResponse reply = Admin("GET", "/metrics");
  ASSERT_EQ(reply.status, 200);
  const std::string& text = reply.body;
  struct Case {
    const char* series;
    double value;
  };
  const Case cases[] = {
      {R"(kovo_http_requests_total{route="GetInboxItems",code="2xx"})", 3},
      {R"(kovo_http_requests_total{route="AddInboxItem",code="2xx"})", 1},
      {R"(kovo_http_requests_total{route="UiFile",code="2xx"})", 1},
      // Refused for want of the token, and a path no route has.
      {R"(kovo_http_requests_total{route="none",code="4xx"})", 2},
      {R"(kovo_http_requests_total{route="none",code="2xx"})", 0},
      {R"(kovo_http_request_duration_seconds_count{route="GetInboxItems"})", 3},
      {R"(kovo_http_request_duration_seconds_bucket{route="GetInboxItems",le="+Inf"})", 3},
      {R"(kovo_http_request_duration_seconds_count{route="GetJournalEntryForDate"})", 2},
      {R"(kovo_http_request_duration_seconds_count{route="GetPlanDayForDate"})", 0},
      {R"(kovo_db_statement_failures_total)", 0},
      {R"(kovo_db_statements_waiting)", 0},
      {R"(kovo_request_budget_waiting_connections)", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sample(text, c.series), c.value) << c.series << "\n" << text;
  EXPECT_GE(Sample(text, "kovo_db_connections_open"), 1) << text;
  EXPECT_GE(Sample(text, "kovo_http_connections_open"), 1) << text;
  EXPECT_GE(Sample(text, "kovo_db_read_batch_size_count"), 2) << text;
  EXPECT_NE(text.find("\nkovo_build_info{version=\""), std::string::npos) << text;
  EXPECT_EQ(text.find("healthz"), std::string::npos) << text;
}

// The database server stopped under a running instance, then started again.
TEST(AdminOutage, ReadinessFollowsTheDatabase) {
  test_support::PrivateCluster cluster;
  app::Settings settings = cluster.appSettings();
  settings.adminAddress = "127.0.0.1:0";
  auto started = test_support::TestServer::Start(settings);
  ASSERT_TRUE(started) << started.error().text();
  const std::uint16_t admin = (*started)->adminPort();
  ASSERT_EQ(Send(admin, "GET", "/readyz").status, 200);

  cluster.stop();
  HttpResponse reply = Send(admin, "GET", "/readyz");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "{\"ready\":false,\"reason\":\"database unreachable\"}\n");
  EXPECT_EQ(Send(admin, "GET", "/healthz").status, 200);

  cluster.start();
  // The pool's connections broke with the server; the next probe opens a new one.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    reply = Send(admin, "GET", "/readyz");
    if (reply.status == 200) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(reply.status, 200) << reply.body;
}

}  // namespace
