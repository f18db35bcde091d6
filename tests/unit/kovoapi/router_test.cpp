#include "common/process_log.hpp"
#include "http/path.hpp"
#include "kovoapi/api_inbox.hpp"
#include "kovoapi/api_journal.hpp"
#include "kovoapi/api_plan.hpp"
#include "kovoapi/api_tracking.hpp"
#include "kovoapi/routers.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_async.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace kovoapi {
namespace {

// Answers with its route name and the variables it was given, so a test sees
// which handler ran and with what.
boost::asio::awaitable<void> Echo(std::string name, Request& r, ResponseWriter& w) {
  w.status = 200;
  w.body = name;
  for (const auto& [key, value] : r.vars) w.body += " " + key + "=" + value;
  co_return;
}

// A controller's routes, each answering with Echo instead of calling its service.
class EchoRouter : public Router {
 public:
  explicit EchoRouter(std::shared_ptr<Router> controller) : controller_(std::move(controller)) {}
  kovoapi::Routes Routes() const override {
    kovoapi::Routes routes = controller_->Routes();
    for (Route& route : routes) {
      route.HandlerFunc = [name = route.Name](Request& r, ResponseWriter& w) {
        return Echo(name, r, w);
      };
    }
    return routes;
  }

 private:
  std::shared_ptr<Router> controller_;
};

// The controllers' routes in the order the process builds the router.
Handler TheRouter() {
  std::vector<std::shared_ptr<Router>> routers = {
      std::make_shared<EchoRouter>(NewJournalApiController(nullptr)),
      std::make_shared<EchoRouter>(NewPlanApiController(nullptr)),
      std::make_shared<EchoRouter>(NewTrackingApiController(nullptr)),
      std::make_shared<EchoRouter>(NewInboxApiController(nullptr)),
  };
  return NewRouter(routers);
}

// The request as the listener hands it over.
Request MakeRequest(std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  TargetParts parts = SplitTarget(r.target);
  r.path = DecodePercent(parts.path).value();
  r.query = std::string(parts.query);
  return r;
}

ResponseWriter Answer(const Handler& router, const std::string& method, const std::string& target) {
  Request r = MakeRequest(method, target);
  ResponseWriter w;
  test_support::RunAsync(router(r, w), 1);
  // Its lines go to the log, as the listener puts them there.
  common::TryLogLines(w.log);
  return w;
}

struct HandledCase {
  std::string method;
  std::string target;
  std::string body;  // the route name and variables the handler saw
};

TEST(Router, RunsTheMatchingRouteWithItsVariables) {
  const std::vector<HandledCase> cases = {
      {"DELETE", "/api/v1/journal/entry/2024-03-05", "DeleteJournalEntryForDate date=2024-03-05"},
      {"GET", "/api/v1/journal/entry/2024-03-05", "GetJournalEntryForDate date=2024-03-05"},
      {"POST", "/api/v1/journal/entry/", "WriteJournalEntry"},
      {"GET", "/api/v1/plan/day/entry/2024-03-05", "GetPlanDayForDate date=2024-03-05"},
      {"GET", "/api/v1/plan/month/entry/2024-03-01", "GetPlanMonthForDate date=2024-03-01"},
      {"GET", "/api/v1/plan/week/entry/2024-03-04", "GetPlanWeekForDate date=2024-03-04"},
      {"POST", "/api/v1/plan/day/entry/", "SavePlanForDay"},
      {"POST", "/api/v1/plan/month/entry/", "SavePlanForMonth"},
      {"POST", "/api/v1/plan/week/entry/", "SavePlanForWeek"},
      {"GET", "/api/v1/tracking/categories", "GetTrackingCategories"},
      {"GET", "/api/v1/tracking/entry/2024-03-05", "GetTrackingEntryForDate date=2024-03-05"},
      {"POST", "/api/v1/tracking/entry", "WriteTrackingEntry"},
      {"POST", "/api/v1/inbox/", "AddInboxItem"},
      {"DELETE", "/api/v1/inbox/17", "DeleteInboxItem item=17"},
      {"GET", "/api/v1/inbox/", "GetInboxItems"},
      // Variables are matched on the decoded path and handed over decoded.
      {"GET", "/api/v1/journal/entry/2024%2D03%2D05", "GetJournalEntryForDate date=2024-03-05"},
      {"GET", "/api/v1/journal/entry/a%20b", "GetJournalEntryForDate date=a b"},
      {"DELETE", "/api/v1/inbox/%C3%A9", "DeleteInboxItem item=\xC3\xA9"},
      {"DELETE", "/api/v1/inbox/abc", "DeleteInboxItem item=abc"},
      // The query takes no part in matching.
      {"GET", "/api/v1/inbox/?page=2", "GetInboxItems"},
      {"GET", "/api/v1/journal/entry/x?y=/z", "GetJournalEntryForDate date=x"},
  };
  Handler router = TheRouter();
  test_support::LogCapture log;
  for (const auto& c : cases) {
    ResponseWriter w = Answer(router, c.method, c.target);
    EXPECT_EQ(w.status, 200) << c.method << " " << c.target;
    EXPECT_EQ(w.body, c.body) << c.method << " " << c.target;
  }
  EXPECT_EQ(log.messages().size(), cases.size());
}

// An answer the router gives itself; an empty text means the header is absent.
struct RouterAnswerCase {
  std::string method;
  std::string target;
  int status;
  std::string location;
  std::string contentType;
  std::string body;
};

void ExpectRouterAnswers(const std::vector<RouterAnswerCase>& cases) {
  Handler router = TheRouter();
  test_support::LogCapture log;
  for (const auto& c : cases) {
    ResponseWriter w = Answer(router, c.method, c.target);
    std::string what = c.method + " " + c.target;
    EXPECT_EQ(w.status, c.status) << what;
    const std::string* location = w.header("Location");
    EXPECT_EQ(location ? *location : "", c.location) << what;
    const std::string* contentType = w.header("Content-Type");
    EXPECT_EQ(contentType ? *contentType : "", c.contentType) << what;
    EXPECT_EQ(w.body, c.body) << what;
  }
  EXPECT_TRUE(log.messages().empty()) << "answers without a handler are not logged";
}

TEST(Router, RedirectsPathsNotInCleanForm) {
  ExpectRouterAnswers({
      {"GET", "//api/v1/inbox/", 301, "/api/v1/inbox/", "", ""},
      // Writes get 308, which keeps the method and the body, as the slash redirect does.
      {"POST", "/api/v1//inbox/", 308, "/api/v1/inbox/", "", ""},
      {"DELETE", "/api/v1/inbox//5", 308, "/api/v1/inbox/5", "", ""},
      {"HEAD", "//api/v1/inbox/", 301, "/api/v1/inbox/", "", ""},
      {"GET", "/api/v1/./inbox/", 301, "/api/v1/inbox/", "", ""},
      {"GET", "/api/v1/x/../inbox", 301, "/api/v1/inbox", "", ""},
      {"GET", "/api/v1/inbox/.", 301, "/api/v1/inbox", "", ""},
      {"GET", "/..", 301, "/", "", ""},
      {"GET", "/../../api///v1/", 301, "/api/v1/", "", ""},
      // The query stays; the cleaned path is written back escaped.
      {"GET", "//api/v1/inbox/?a=1&b=2", 301, "/api/v1/inbox/?a=1&b=2", "", ""},
      {"GET", "//%C3%A9%20x", 301, "/%C3%A9%20x", "", ""},
      // Bytes that would end the path or start an escape if written back as decoded.
      {"GET", "//a%3Fb%23c%25d", 301, "/a%3Fb%23c%25d", "", ""},
      {"GET", "//a%3Fb?q=%3F", 301, "/a%3Fb?q=%3F", "", ""},
      // Cleaning looks at the decoded path.
      {"GET", "/api/v1%2F%2Finbox/", 301, "/api/v1/inbox/", "", ""},
      {"GET", "*", 301, "/*", "", ""},
      // Methods without any route are cleaned too, before routes are tried.
      {"PUT", "//nothing", 308, "/nothing", "", ""},
  });
}

TEST(CleanPath, IsCleanPathTellsExactlyThePathsThatCleaningLeavesAsTheyAre) {
  const std::vector<std::string> paths = {
      "/",    "",      "a/b",    "//",     "/a",    "/a/",    "/a/b",    "/a//b",
      "/a/.", "/a/..", "/./a",   "/../a",  "/a/./", "/a/../", "/.a/b..", "/a/.../",
      "/.",   "/..",   "/a/b//", "/a/%2F", "*",     "/ /",    "/..a",    "/a./b",
  };
  for (const std::string& path : paths)
    EXPECT_EQ(IsCleanPath(path), CleanPath(path) == path) << "\"" << path << "\"";
}

TEST(Router, RedirectsToTheTemplatesFinalSlash) {
  const std::string html = "text/html; charset=utf-8";
  ExpectRouterAnswers({
      {"GET", "/api/v1/inbox", 301, "/api/v1/inbox/", html,
       "<a href=\"/api/v1/inbox/\">Moved Permanently</a>.\n\n"},
      {"GET", "/api/v1/tracking/categories/", 301, "/api/v1/tracking/categories", html,
       "<a href=\"/api/v1/tracking/categories\">Moved Permanently</a>.\n\n"},
      {"GET", "/api/v1/journal/entry/2024-03-05/", 301, "/api/v1/journal/entry/2024-03-05", html,
       "<a href=\"/api/v1/journal/entry/2024-03-05\">Moved Permanently</a>.\n\n"},
      // The query is kept, and the link escapes it for HTML.
      {"GET", "/api/v1/inbox?a=1&b='x'", 301, "/api/v1/inbox/?a=1&b='x'", html,
       "<a href=\"/api/v1/inbox/?a=1&amp;b=&#39;x&#39;\">Moved Permanently</a>.\n\n"},
      // The path is the one received: escapes stay as sent, raw non-ASCII bytes get escaped.
      {"GET", "/api/v1/journal/entry/%C3%A9/", 301, "/api/v1/journal/entry/%C3%A9", html,
       "<a href=\"/api/v1/journal/entry/%C3%A9\">Moved Permanently</a>.\n\n"},
      {"GET", "/api/v1/journal/entry/a%3Fb%23c%25d/", 301, "/api/v1/journal/entry/a%3Fb%23c%25d",
       html, "<a href=\"/api/v1/journal/entry/a%3Fb%23c%25d\">Moved Permanently</a>.\n\n"},
      {"GET", "/api/v1/journal/entry/\xC3\xA9/", 301, "/api/v1/journal/entry/%C3%A9", html,
       "<a href=\"/api/v1/journal/entry/%C3%A9\">Moved Permanently</a>.\n\n"},
      {"GET", "/api/v1/journal/entry/<b>\"/", 301, "/api/v1/journal/entry/<b>\"", html,
       "<a href=\"/api/v1/journal/entry/&lt;b&gt;&#34;\">Moved Permanently</a>.\n\n"},
      // Other methods get the Location only, and 308: a client that follows a 301 may send
      // a GET instead, dropping the body.
      {"POST", "/api/v1/inbox", 308, "/api/v1/inbox/", "", ""},
      {"POST", "/api/v1/inbox?x=1", 308, "/api/v1/inbox/?x=1", "", ""},
      {"POST", "/api/v1/tracking/entry/", 308, "/api/v1/tracking/entry", "", ""},
      {"POST", "/api/v1/journal/entry", 308, "/api/v1/journal/entry/", "", ""},
      {"DELETE", "/api/v1/inbox/5/", 308, "/api/v1/inbox/5", "", ""},
      {"DELETE", "/api/v1/journal/entry/2024-03-05/", 308, "/api/v1/journal/entry/2024-03-05", "",
       ""},
  });
}

struct OtherMethodCase {
  std::string method;
  std::string target;
  std::string allow;
};

TEST(Router, AnswersMethodNotAllowedWithTheMethodsOfThePath) {
  const std::vector<OtherMethodCase> cases = {
      // Only POST serves this path, and a date needs at least one character.
      {"GET", "/api/v1/tracking/entry/", "POST"},
      {"GET", "/api/v1/plan/day/entry/", "POST"},
      {"GET", "/api/v1/journal/entry", "POST"},
      {"PUT", "/api/v1/inbox/", "POST, GET"},
      {"HEAD", "/api/v1/inbox/", "POST, GET"},
      {"OPTIONS", "/api/v1/inbox/", "POST, GET"},
      {"DELETE", "/api/v1/inbox/", "POST, GET"},
      {"POST", "/api/v1/inbox/5", "DELETE"},
      {"PATCH", "/api/v1/journal/entry/2024-03-05", "DELETE, GET"},
      {"DELETE", "/api/v1/tracking/categories", "GET"},
      // The path of a route with its final "/" differing: the methods it would be sent on for.
      {"PUT", "/api/v1/inbox", "POST, GET"},
      {"PUT", "/api/v1/journal/entry/2024-03-05/", "DELETE, GET"},
      // Methods are compared exactly.
      {"get", "/api/v1/inbox/", "POST, GET"},
      {"Post", "/api/v1/tracking/entry", "POST"},
  };
  Handler router = TheRouter();
  test_support::LogCapture log;
  for (const auto& c : cases) {
    ResponseWriter w = Answer(router, c.method, c.target);
    const std::string what = c.method + " " + c.target;
    EXPECT_EQ(w.status, 405) << what;
    const std::string* allow = w.header("Allow");
    EXPECT_EQ(allow ? *allow : "(none)", c.allow) << what;
    EXPECT_EQ(w.header("Content-Type"), nullptr) << what;
    EXPECT_EQ(w.body, "") << what;
  }
  EXPECT_TRUE(log.messages().empty());
}

TEST(Router, AnswersNotFoundForPathsNoRouteMatches) {
  const std::string text = "text/plain; charset=utf-8";
  const std::string body = "404 page not found\n";
  const std::vector<std::string> targets = {
      "/",
      "/api/v1/nothing",
      "/api/v1/inbox/5/6",
      "/api/v1/journal/entry/a%2Fb",  // the escaped slash is a "/" once decoded
      "/api/v2/inbox/",
      "/API/v1/inbox/",
      "/api/v1/tracking/categoriesx",
  };
  Handler router = TheRouter();
  test_support::LogCapture log;
  for (const std::string& target : targets) {
    ResponseWriter w = Answer(router, "GET", target);
    EXPECT_EQ(w.status, 404) << target;
    EXPECT_EQ(w.body, body) << target;
    ASSERT_NE(w.header("Content-Type"), nullptr) << target;
    EXPECT_EQ(*w.header("Content-Type"), text);
    ASSERT_NE(w.header("X-Content-Type-Options"), nullptr) << target;
    EXPECT_EQ(*w.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.header("Location"), nullptr);
  }
  EXPECT_TRUE(log.messages().empty());
}

TEST(Router, LogsEachHandledRequestUnderItsRouteName) {
  Handler router = TheRouter();
  test_support::LogCapture log;
  Answer(router, "DELETE", "/api/v1/inbox/%37?why=x%20y");
  Answer(router, "GET", "/api/v1/tracking/categories");
  std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  const std::string duration = R"(([0-9]+h)?([0-9]+m)?[0-9]+(\.[0-9]*[1-9])?(ns|µs|ms|s))";
  // The target exactly as sent, not the decoded path.
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("DELETE /api/v1/inbox/%37\\?why=x%20y DeleteInboxItem " + duration)))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex("GET /api/v1/tracking/categories GetTrackingCategories " + duration)))
      << lines[1];
}

TEST(Router, KeepsHeadersSetBeforeIt) {
  // The CORS filter sets its header first; every router answer must keep it.
  Handler router = TheRouter();
  test_support::LogCapture log;
  for (std::string target : {"/api/v1/inbox/", "/api/v1/inbox", "//x", "/none"}) {
    for (std::string method : {"GET", "PUT"}) {
      Request r = MakeRequest(method, target);
      ResponseWriter w;
      w.setHeader("Access-Control-Allow-Origin", "*");
      test_support::RunAsync(router(r, w), 1);
      EXPECT_NE(w.header("Access-Control-Allow-Origin"), nullptr) << method << " " << target;
    }
  }
}

struct PatternCase {
  std::string pattern;
  std::string path;
  bool matches;
  PathVars vars;
};

TEST(PathPattern, MatchesVariablesOfOneOrMoreCharactersOtherThanSlash) {
  const std::vector<PatternCase> cases = {
      {"/a/{x}", "/a/1", true, {{"x", "1"}}},
      {"/a/{x}", "/a/", false, {}},
      {"/a/{x}", "/a/1/2", false, {}},
      {"/a/{x}/b/{y}", "/a/1/b/2", true, {{"x", "1"}, {"y", "2"}}},
      {"/a/{x}.json", "/a/v1.2.json", true, {{"x", "v1.2"}}},
      {"/a/{x}-{y}", "/a/1-2-3", true, {{"x", "1-2"}, {"y", "3"}}},
      {"/a/{x}-{y}", "/a/1-", false, {}},
      {"/a/", "/a/", true, {}},
      {"/a/", "/a", false, {}},
      {"/a", "/a/", false, {}},
  };
  for (const auto& c : cases) {
    PathVars vars;
    EXPECT_EQ(PathPattern(c.pattern).Match(c.path, vars), c.matches) << c.pattern << " " << c.path;
    if (c.matches) {
      EXPECT_EQ(vars, c.vars) << c.pattern << " " << c.path;
    }
  }
}

// Matching a path with a slash added is matching that path made: the same answer, the same
// variables, for templates with and without a final slash and variables in any place.
TEST(PathPattern, MatchesWithASlashAddedAsThePathMadeWithIt) {
  const std::string patterns[] = {"/a/", "/a/{x}/", "/a/{x}/b/", "/a/{x}-{y}/",
                                  "/",   "/a",      "/a/{x}"};
  const std::string paths[] = {"", "/", "/a", "/a/", "/a/1", "/a/1/", "/a/1/b", "/a/1-2", "/b"};
  for (const std::string& pattern : patterns) {
    for (const std::string& path : paths) {
      PathVars added;
      PathVars made;
      const PathPattern p(pattern);
      EXPECT_EQ(p.MatchWithSlash(path, added), p.Match(path + "/", made)) << pattern << " " << path;
      EXPECT_EQ(added, made) << pattern << " " << path;
    }
  }
}

}  // namespace
}  // namespace kovoapi
