/*
 * Checks the bearer token at three levels: which texts make a token, which headers a made token
 * admits, and how a router built with a token answers. The router test sends its requests through
 * Answer, which runs the handler and then writes the log lines gathered in the response. A run
 * counter shared with CountingRouter and the captured log then show how far a request got.
 */
#include "kovoapi/access_token.hpp"
#include "common/process_log.hpp"
#include "kovoapi/routers.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/run_async.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kovoapi {
namespace {

// 32 characters: the shortest token taken.
const std::string kToken = "0123456789abcdef0123456789ABCDEF";

// The texts refused for a bad character are all longer than 32 characters, so length cannot be the
// cause: the one with the blank has 31 + 2 = 33.
TEST(AccessToken, MakeTakesOnlyLongPrintableTexts) {
  struct Case {
    const char* name;
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {"32 characters", kToken, true},
      {"64 hex digits", kToken + kToken, true},
      {"every printable kind", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~" + kToken, true},
      {"31 characters", kToken.substr(1), false},
      {"empty", "", false},
      {"a blank inside", kToken.substr(1) + " x", false},
      {"a trailing line feed", kToken + "\n", false},
      {"a tab", kToken + "\t", false},
      {"a control character", kToken + "\x01", false},
      {"a delete character", kToken + "\x7f", false},
      {"a non-ASCII byte", kToken + "\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::Result<AccessToken> made = AccessToken::Make(c.text);
    EXPECT_EQ(made.has_value(), c.taken);
    // The error must not give the token away, neither the whole text nor its part 12345678. That
    // part starts at index 1 because some rows drop the first character of kToken. The empty text
    // is left out because find reports an empty string at 0 in any text.
    if (!made && !c.text.empty()) {
      EXPECT_EQ(made.error().text().find(c.text), std::string::npos) << made.error().text();
      EXPECT_EQ(made.error().text().find(kToken.substr(1, 8)), std::string::npos);
    }
  }
}

TEST(AccessToken, AdmitsOnlyTheExactBearerHeader) {
  struct Case {
    const char* name;
    std::vector<Header> headers;
    bool admitted;
  };
  // Both stay 32 characters long and differ from kToken in one place, F to E at the end or 0 to 1
  // at the start, so a comparison that leaves out either end would fail the test.
  std::string lastOff = kToken;
  lastOff.back() = 'E';
  std::string firstOff = kToken;
  firstOff.front() = '1';
  const Case cases[] = {
      {"the token", {{"Authorization", "Bearer " + kToken}}, true},
      {"header name in lower case", {{"authorization", "Bearer " + kToken}}, true},
      {"no header", {}, false},
      {"empty header", {{"Authorization", ""}}, false},
      {"scheme only", {{"Authorization", "Bearer "}}, false},
      {"token without scheme", {{"Authorization", kToken}}, false},
      {"last character off", {{"Authorization", "Bearer " + lastOff}}, false},
      {"first character off", {{"Authorization", "Bearer " + firstOff}}, false},
      {"a prefix", {{"Authorization", "Bearer " + kToken.substr(0, 31)}}, false},
      {"one character more", {{"Authorization", "Bearer " + kToken + "F"}}, false},
      {"scheme in lower case", {{"Authorization", "bearer " + kToken}}, false},
      {"scheme in upper case", {{"Authorization", "BEARER " + kToken}}, false},
      {"two blanks", {{"Authorization", "Bearer  " + kToken}}, false},
      {"another scheme", {{"Authorization", "Basic " + kToken}}, false},
      {"in another header", {{"X-Authorization", "Bearer " + kToken}}, false},
      // The first header counts, as for every header the handlers read.
      {"wrong one first",
       {{"Authorization", "Bearer " + lastOff}, {"Authorization", "Bearer " + kToken}},
       false},
  };
  const AccessToken token = AccessToken::Make(kToken).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.headers = c.headers;
    EXPECT_EQ(token.Admits(r), c.admitted);
  }
}

// Offers a single route whose handler counts its runs. The counter is shared, so the test can
// still read it after the router object has been handed to NewRouter.
class CountingRouter : public Router {
 public:
  explicit CountingRouter(std::shared_ptr<int> runs) : runs_(std::move(runs)) {}
  kovoapi::Routes Routes() const override {
    // The lambda is no coroutine itself: it passes its captured pointer to Count by value, so the
    // coroutine frame holds its own share and does not depend on how long the closure lives.
    return {{"Counted", "GET", "/counted",
             [runs = runs_](Request&, ResponseWriter& w) { return Count(runs, w); }}};
  }

 private:
  static boost::asio::awaitable<void> Count(std::shared_ptr<int> runs, ResponseWriter& w) {
    ++*runs;
    w.body = "ran";
    co_return;
  }
  std::shared_ptr<int> runs_;
};

ResponseWriter Answer(const Handler& router, std::vector<Header> headers,
                      std::string path = "/counted") {
  Request r;
  r.method = "GET";
  r.target = path;
  r.path = path;
  r.headers = std::move(headers);
  ResponseWriter w;
  // The handler's coroutine refers to the locals r and w, so it has to be finished before this
  // function goes on to read w and return it.
  test_support::RunAsync(router(r, w), 1);
  // Its lines go to the log, as the listener puts them there.
  common::TryLogLines(w.log);
  return w;
}

// Refused requests reach neither the handler nor the request log; the router's own
// answers (404, 405, redirects) stay as they are without a token.
TEST(AccessToken, RouterRefusesBeforeHandlerAndLog) {
  auto runs = std::make_shared<int>(0);
  Handler router =
      NewRouter({std::make_shared<CountingRouter>(runs)}, AccessToken::Make(kToken).value());
  // Has to stand before the first request, since the checks on its messages cover the whole test.
  test_support::LogCapture log;

  ResponseWriter refused = Answer(router, {{"Authorization", "Bearer x"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "\"missing or wrong access token\"\n");
  ASSERT_NE(refused.header("WWW-Authenticate"), nullptr);
  EXPECT_EQ(*refused.header("WWW-Authenticate"), "Bearer");
  ASSERT_NE(refused.header("Content-Type"), nullptr);
  EXPECT_EQ(*refused.header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(*runs, 0);
  EXPECT_TRUE(log.messages().empty());

  // Neither request carries a token, yet the answers are 404 and 301 and not 401: the token is
  // asked for only where a route matches.
  EXPECT_EQ(Answer(router, {}, "/elsewhere").status, 404);
  EXPECT_EQ(Answer(router, {}, "/counted/").status, 301);

  ResponseWriter served = Answer(router, {{"Authorization", "Bearer " + kToken}});
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "ran");
  EXPECT_EQ(served.header("WWW-Authenticate"), nullptr);
  EXPECT_EQ(*runs, 1);
  // One message after four requests: those answered with 401, 404 and 301 left none, just as they
  // left the counter at 0 until the served one.
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(log.messages()[0].starts_with("GET /counted Counted ")) << log.messages()[0];
}

}  // namespace
}  // namespace kovoapi
