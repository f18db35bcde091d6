// A server started with an access token: every route answers only requests that carry it.
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::Headers;
using test_support::HttpResponse;

// Distinctive, so that any echo of it (or of a near miss) is found.
const std::string kToken = "Qx7vK2mW9pL4tR8nZ3cF6hJ1dS5gB0aY";
const std::string kBearer = "Bearer " + kToken;
constexpr const char* kOrigin = "http://planner.test";

struct RouteCall {
  const char* name;
  const char* method;
  const char* target;
  const char* body;
  int served;  // the status once admitted
};

// Every route, writes before the reads that show them.
const RouteCall kRoutes[] = {
    {"WriteJournalEntry", "POST", "/api/v1/journal/entry/",
     R"({"date":"2024-02-05","journal":"kept"})", 200},
    {"SavePlanForDay", "POST", "/api/v1/plan/day/entry/",
     R"({"date":"2024-02-05","morning":["run"]})", 200},
    {"SavePlanForWeek", "POST", "/api/v1/plan/week/entry/",
     R"({"date":"2024-02-05","items":[{"item":"a","numTodo":2}]})", 200},
    {"SavePlanForMonth", "POST", "/api/v1/plan/month/entry/", R"({"date":"2024-02-01"})", 501},
    {"WriteTrackingEntry", "POST", "/api/v1/tracking/entry", R"({"date":"2024-02-05","items":[]})",
     200},
    {"AddInboxItem", "POST", "/api/v1/inbox/", R"({"item":"note"})", 200},
    {"GetJournalEntryForDate", "GET", "/api/v1/journal/entry/2024-02-05", "", 200},
    {"GetPlanDayForDate", "GET", "/api/v1/plan/day/entry/2024-02-05", "", 200},
    {"GetPlanWeekForDate", "GET", "/api/v1/plan/week/entry/2024-02-05", "", 200},
    {"GetPlanMonthForDate", "GET", "/api/v1/plan/month/entry/2024-02-01", "", 501},
    {"GetTrackingCategories", "GET", "/api/v1/tracking/categories", "", 200},
    {"GetTrackingEntryForDate", "GET", "/api/v1/tracking/entry/2024-02-05", "", 200},
    {"GetInboxItems", "GET", "/api/v1/inbox/", "", 200},
    {"DeleteInboxItem", "DELETE", "/api/v1/inbox/1", "", 200},
    {"DeleteJournalEntryForDate", "DELETE", "/api/v1/journal/entry/2024-02-05", "", 501},
};

// The Authorization headers that must not let a request in.
std::vector<std::pair<const char*, Headers>> Refused() {
  std::string lastOff = kBearer;
  lastOff.back() = 'Z';
  return {
      {"no header", {}},
      {"wrong token", {{"Authorization", "Bearer 00000000000000000000000000000000"}}},
      {"one character off", {{"Authorization", lastOff}}},
      {"a prefix", {{"Authorization", kBearer.substr(0, kBearer.size() - 1)}}},
      {"one character more", {{"Authorization", kBearer + "a"}}},
      {"scheme in lower case", {{"Authorization", "bearer " + kToken}}},
      {"token alone", {{"Authorization", kToken}}},
  };
}

class AccessTokenTest : public test_support::ServerTest {
 protected:
  void Configure(app::Settings& settings) override { settings.apiToken = kToken; }

  // Nothing of the token in the headers or the body.
  static void ExpectNoToken(const HttpResponse& reply) {
    EXPECT_EQ(reply.body.find(kToken.substr(0, 12)), std::string::npos) << reply.body;
    for (const kovoapi::Header& h : reply.headers)
      EXPECT_EQ(h.value.find(kToken.substr(0, 12)), std::string::npos) << h.name;
  }

  // Each stored row of the seven tables, as text.
  std::string Stored() const {
    std::string out;
    for (const char* table : {"inboxes", "journals", "plan_days", "plan_weeks", "plan_months",
                              "tracking_categories", "tracking_items"}) {
      test_support::Rows rows = db.query(std::string("SELECT count(*) FROM ") + table);
      out += std::string(table) + "=" + rows.at(0).at(0).value_or("NULL") + " ";
    }
    return out;
  }
};

TEST_F(AccessTokenTest, EveryRouteRefusesWithoutTheTokenAndServesWithIt) {
  const std::string before = Stored();
  test_support::LogCapture log;
  for (const RouteCall& route : kRoutes) {
    SCOPED_TRACE(route.name);
    for (auto [name, headers] : Refused()) {
      SCOPED_TRACE(name);
      headers.push_back({"Origin", kOrigin});
      HttpResponse reply = Call(route.method, route.target, route.body, headers);
      EXPECT_EQ(reply.status, 401);
      EXPECT_EQ(reply.body, "\"missing or wrong access token\"\n");
      ASSERT_NE(reply.header("WWW-Authenticate"), nullptr);
      EXPECT_EQ(*reply.header("WWW-Authenticate"), "Bearer");
      ASSERT_NE(reply.header("Content-Type"), nullptr);
      EXPECT_EQ(*reply.header("Content-Type"), "application/json; charset=UTF-8");
      // A browser front end must be able to read the refusal to ask for the token.
      ASSERT_NE(reply.header("Access-Control-Allow-Origin"), nullptr);
      EXPECT_EQ(*reply.header("Access-Control-Allow-Origin"), "*");
      ExpectNoToken(reply);
    }
  }
  EXPECT_EQ(Stored(), before) << "a refused write was stored";
  EXPECT_TRUE(log.messages().empty()) << log.messages().front();

  for (const RouteCall& route : kRoutes) {
    SCOPED_TRACE(route.name);
    HttpResponse reply = Call(route.method, route.target, route.body, {{"Authorization", kBearer}});
    EXPECT_EQ(reply.status, route.served) << reply.body;
    EXPECT_EQ(reply.header("WWW-Authenticate"), nullptr);
    ExpectNoToken(reply);
  }
  EXPECT_EQ(Call("GET", "/api/v1/journal/entry/2024-02-05", "", {{"Authorization", kBearer}}).body,
            R"({"date":"2024-02-05","journal":"kept"})"
            "\n");
  const std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), std::size(kRoutes) + 1);
  for (std::size_t i = 0; i < std::size(kRoutes); ++i) {
    const std::string start =
        std::string(kRoutes[i].method) + " " + kRoutes[i].target + " " + kRoutes[i].name + " ";
    EXPECT_TRUE(lines[i].starts_with(start)) << lines[i];
  }
}

// The router's own answers and the faults of admitted requests show nothing of the
// token either, in the answers or in the process log.
TEST_F(AccessTokenTest, NoAnswerOrLogLineShowsTheToken) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"unreadable body", "POST", "/api/v1/inbox/", "{", 400},
      {"wrong type", "POST", "/api/v1/inbox/", R"({"item":1})", 400},
      {"required key missing", "POST", "/api/v1/journal/entry/", "{}", 422},
      {"bad date", "GET", "/api/v1/journal/entry/2024-13-01", "", 400},
      {"bad number", "DELETE", "/api/v1/inbox/x", "", 400},
      {"unknown path", "GET", "/api/v1/nothing", "", 404},
      {"other method", "PUT", "/api/v1/inbox/", "", 405},
      {"slash differs", "GET", "/api/v1/inbox", "", 301},
      {"not implemented", "DELETE", "/api/v1/journal/entry/2024-02-05", "", 501},
  };
  test_support::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& sent : {kBearer, kBearer + "x", std::string("Bearer ") + "x"}) {
      HttpResponse reply =
          Call(c.method, c.target, c.body, {{"Authorization", sent}, {"Origin", kOrigin}});
      if (sent == kBearer || c.status == 404 || c.status == 405 || c.status == 301)
        EXPECT_EQ(reply.status, c.status) << reply.body;
      else
        EXPECT_EQ(reply.status, 401) << reply.body;
      ExpectNoToken(reply);
    }
  }
  EXPECT_FALSE(log.lines().empty());
  for (const std::string& line : log.lines())
    EXPECT_EQ(line.find(kToken.substr(0, 12)), std::string::npos) << line;
}

// The page that asks for the token must load without it.
TEST_F(AccessTokenTest, FrontEndFilesNeedNoToken) {
  for (const char* target : {"/ui/", "/ui/js/api.js"}) {
    SCOPED_TRACE(target);
    HttpResponse reply = Call("GET", target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.body.empty());
    EXPECT_EQ(reply.header("WWW-Authenticate"), nullptr);
  }
}

TEST_F(AccessTokenTest, PreflightAllowsTheAuthorizationHeader) {
  HttpResponse reply = Call("OPTIONS", "/api/v1/inbox/", "",
                            {{"Origin", kOrigin},
                             {"Access-Control-Request-Method", "DELETE"},
                             {"Access-Control-Request-Headers", "authorization, content-type"}});
  EXPECT_EQ(reply.status, 200);
  ASSERT_NE(reply.header("Access-Control-Allow-Headers"), nullptr);
  EXPECT_EQ(*reply.header("Access-Control-Allow-Headers"), "Authorization,Content-Type");
  ASSERT_NE(reply.header("Access-Control-Allow-Methods"), nullptr);
  EXPECT_EQ(*reply.header("Access-Control-Allow-Methods"), "DELETE");
  ASSERT_NE(reply.header("Access-Control-Allow-Origin"), nullptr);
  EXPECT_EQ(*reply.header("Access-Control-Allow-Origin"), "*");
  // Preflights carry no credentials and are answered without the token.
  EXPECT_EQ(reply.header("WWW-Authenticate"), nullptr);
}

// Without a token the Authorization header is not among those a preflight may ask for,
// and an Authorization header sent anyway changes nothing.
using OpenServerTest = test_support::ServerTest;

TEST_F(OpenServerTest, WithoutTokenAuthorizationIsNeitherAllowedNorNeeded) {
  HttpResponse preflight = Call("OPTIONS", "/api/v1/inbox/", "",
                                {{"Origin", kOrigin},
                                 {"Access-Control-Request-Method", "GET"},
                                 {"Access-Control-Request-Headers", "Authorization"}});
  EXPECT_EQ(preflight.status, 403);
  for (const Headers& headers : {Headers{}, Headers{{"Authorization", "Bearer x"}}}) {
    HttpResponse reply = Call("GET", "/api/v1/inbox/", "", headers);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[]\n");
  }
}

}  // namespace
