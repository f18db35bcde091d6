/*
 * Runs the CORS filter in front of a stub inner handler and checks which requests it passes on,
 * which it answers itself, and which headers it leaves on the answer. Each case builds a fresh
 * request and writer, runs the filter's coroutine through RunAsync and only then reads the writer.
 * The stub's status and body tell who answered. The spelling of header names is checked on its own
 * at the end, by calling CanonicalHeaderName directly.
 */
#include "http/cors.hpp"
#include "tests/support/run_async.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kovoapi {
namespace {

// Stands for the router: answers every request it sees with 404.
boost::asio::awaitable<void> Inner(Request&, ResponseWriter& w) {
  // No case in the first table expects 404 from the filter itself (those are 200, 400, 403 and
  // 405), so 404 with this body marks an answer that came from here.
  w.status = 404;
  w.body = "inner";
  co_return;
}

// The filter as the process configures it.
Handler TheFilter() {
  // PUT and HEAD are left out of the allowed methods, which is what makes a preflight for them end
  // in 405. The options die when this function returns, so the handler must hold its own copy of
  // what it needs from them.
  CorsOptions options;
  options.allowedMethods = {"GET", "POST", "DELETE"};
  options.allowedHeaders = {"Content-Type"};
  options.allowedOrigins = {"*"};
  return NewCorsFilter(Inner, options);
}

using Headers = std::map<std::string, std::string>;

// A case with passedOn set carries status 0, which no check reads: the loop then expects the
// stub's 404 instead.
struct CorsCase {
  std::string name;
  std::string method;
  std::vector<Header> headers;
  bool passedOn;  // reached the inner handler (which answers 404)
  int status;     // when answered by the filter
  Headers cors;   // every Access-Control-* and Vary header of the answer
};

// Without a non-empty Origin no CORS header is added, and OPTIONS is answered with a plain 200.
// With an Origin, other methods pass on whatever they are, while OPTIONS is a preflight: 400
// without a requested method, 405 for a method not allowed, 403 for a header not allowed, each
// without CORS headers. Granted headers come back in canonical spelling: "accept, content-type"
// splits in two, the simple "accept" is dropped, and "Content-Type" remains.
TEST(CorsFilter, AnswersOrPassesOnAsConfigured) {
  const Header origin{"Origin", "http://localhost:3000"};
  // Takes the list by value, so Origin goes into the copy, ahead of the case's own headers. Called
  // with an empty list it yields Origin alone, the request that must get 400.
  auto preflight = [&](std::vector<Header> more) {
    more.insert(more.begin(), origin);
    return more;
  };
  // A method is named in Allow-Methods only when it is not a simple one: DELETE is, GET and POST
  // are not. Allow-Headers is likewise absent when nothing but simple or empty pieces was
  // requested.
  const std::vector<CorsCase> cases = {
      {"GET without Origin", "GET", {}, true, 0, {}},
      {"POST with an empty Origin", "POST", {{"Origin", ""}}, true, 0, {}},
      {"OPTIONS without Origin", "OPTIONS", {}, false, 200, {}},
      {"OPTIONS with an empty Origin",
       "OPTIONS",
       {{"Origin", ""}, {"Access-Control-Request-Method", "GET"}},
       false,
       200,
       {}},
      {"GET with Origin", "GET", {origin}, true, 0, {{"Access-Control-Allow-Origin", "*"}}},
      {"DELETE with Origin", "DELETE", {origin}, true, 0, {{"Access-Control-Allow-Origin", "*"}}},
      {"method not checked outside a preflight",
       "PUT",
       {origin},
       true,
       0,
       {{"Access-Control-Allow-Origin", "*"}}},
      {"HEAD with Origin", "HEAD", {origin}, true, 0, {{"Access-Control-Allow-Origin", "*"}}},
      {"the first Origin counts, empty", "GET", {{"Origin", ""}, origin}, true, 0, {}},
      {"the first Origin counts, set",
       "GET",
       {origin, {"Origin", ""}},
       true,
       0,
       {{"Access-Control-Allow-Origin", "*"}}},
      {"origin header name in any case",
       "GET",
       {{"origin", "null"}},
       true,
       0,
       {{"Access-Control-Allow-Origin", "*"}}},

      {"preflight without a requested method", "OPTIONS", preflight({}), false, 400, {}},
      {"preflight for PUT",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "PUT"}}),
       false,
       405,
       {}},
      {"preflight for HEAD",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "HEAD"}}),
       false,
       405,
       {}},
      {"preflight method compared with case",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "get"}}),
       false,
       405,
       {}},
      {"preflight for an empty method",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", ""}}),
       false,
       405,
       {}},
      {"preflight for GET",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "GET"}}),
       false,
       200,
       {{"Access-Control-Allow-Origin", "*"}}},
      {"preflight for POST",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "POST"}}),
       false,
       200,
       {{"Access-Control-Allow-Origin", "*"}}},
      {"preflight for DELETE names the method",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "DELETE"}}),
       false,
       200,
       {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Methods", "DELETE"}}},
      {"preflight for DELETE with content-type",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "DELETE"},
                  {"Access-Control-Request-Headers", "content-type"}}),
       false,
       200,
       {{"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "DELETE"},
        {"Access-Control-Allow-Headers", "Content-Type"}}},
      {"simple headers are not echoed",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "POST"},
                  {"Access-Control-Request-Headers", "accept, content-type"}}),
       false,
       200,
       {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Headers", "Content-Type"}}},
      {"only simple and empty pieces",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "GET"},
                  {"Access-Control-Request-Headers",
                   " , ,Accept , ORIGIN,accept-language,\tCONTENT-LANGUAGE\t,"}}),
       false,
       200,
       {{"Access-Control-Allow-Origin", "*"}}},
      {"empty requested headers",
       "OPTIONS",
       preflight(
           {{"Access-Control-Request-Method", "GET"}, {"Access-Control-Request-Headers", ""}}),
       false,
       200,
       {{"Access-Control-Allow-Origin", "*"}}},
      {"repeats kept in order",
       "OPTIONS",
       preflight(
           {{"Access-Control-Request-Method", "POST"},
            {"Access-Control-Request-Headers", "content-type,Accept, CONTENT-TYPE ,cOnTeNt-TyPe"}}),
       false,
       200,
       {{"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Headers", "Content-Type,Content-Type,Content-Type"}}},
      {"a header not allowed",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "GET"},
                  {"Access-Control-Request-Headers", "X-Requested-With"}}),
       false,
       403,
       {}},
      {"a header not allowed after an allowed one",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "DELETE"},
                  {"Access-Control-Request-Headers", "content-type, x-custom"}}),
       false,
       403,
       {}},
      {"a piece with a blank inside is left as it is",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "GET"},
                  {"Access-Control-Request-Headers", "content type"}}),
       false,
       403,
       {}},
      {"a piece with a byte not allowed in names is left as it is",
       "OPTIONS",
       preflight({{"Access-Control-Request-Method", "GET"},
                  {"Access-Control-Request-Headers", "content-type;"}}),
       false,
       403,
       {}},
  };
  // One filter serves all the cases, so no answer may depend on the requests before it.
  Handler filter = TheFilter();
  for (const auto& c : cases) {
    Request r;
    r.method = c.method;
    // The same route for each case, so that only method and headers can change the outcome.
    r.target = r.path = "/no/such/route";
    r.headers = c.headers;
    ResponseWriter w;
    // The coroutine holds r and w by reference; both outlive it here, and w is read only once
    // RunAsync has returned.
    test_support::RunAsync(filter(r, w), 1);
    if (c.passedOn) {
      EXPECT_EQ(w.status, 404) << c.name;
      EXPECT_EQ(w.body, "inner") << c.name;
    } else {
      EXPECT_EQ(w.status, c.status) << c.name;
      EXPECT_EQ(w.body, "") << c.name;
    }
    // The map makes the order of the headers irrelevant. A name sent twice would fold into one
    // entry, which the size check below notices for the filter's own answers.
    Headers cors;
    for (const Header& h : w.headers)
      if (h.name.starts_with("Access-Control-") || h.name == "Vary") cors[h.name] = h.value;
    // Compares the whole map, so a header too many fails just like one missing; an empty
    // expectation means no such header at all.
    EXPECT_EQ(cors, c.cors) << c.name;
    if (!c.passedOn) {
      // With the maps equal, equal sizes also rule out repeated headers and any of another kind.
      // Answers passed on are left out, since this is about what the filter writes by itself.
      EXPECT_EQ(w.headers.size(), c.cors.size()) << c.name;
    }
  }
}

// Exposed headers go with the answers a page may read, those that allow its origin, and
// with no other: a preflight only allows, and an origin not allowed reads nothing.
TEST(CorsFilter, ExposesTheHeadersOnAnswersThatAllowTheOrigin) {
  struct Case {
    const char* name;
    std::vector<std::string> origins;
    std::string method;
    std::vector<Header> headers;
    const char* exposed;  // null: no Access-Control-Expose-Headers
  };
  const std::vector<Header> fromPlanner = {{"Origin", "http://planner.test"}};
  // A copy of the simple request plus the requested method, which is what turns OPTIONS with an
  // Origin into a complete preflight.
  std::vector<Header> preflight = fromPlanner;
  preflight.push_back({"Access-Control-Request-Method", "POST"});
  const Case cases[] = {
      {"any origin allowed", {"*"}, "GET", fromPlanner, "ETag, Location"},
      {"the origin named", {"http://planner.test"}, "POST", fromPlanner, "ETag, Location"},
      {"another origin", {"http://other.test"}, "GET", fromPlanner, nullptr},
      {"no origin", {"*"}, "GET", {}, nullptr},
      {"a preflight", {"*"}, "OPTIONS", preflight, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only origins and exposed headers are set; the other options keep their defaults.
    CorsOptions options;
    options.allowedOrigins = c.origins;
    options.exposedHeaders = {"ETag", "Location"};
    Request r;
    r.method = c.method;
    r.target = r.path = "/no/such/route";
    r.headers = c.headers;
    ResponseWriter w;
    // The handler is a temporary that lives to the end of this full expression, so the coroutine
    // has to be finished when RunAsync returns.
    test_support::RunAsync(NewCorsFilter(Inner, options)(r, w), 1);
    const std::string* exposed = w.header("Access-Control-Expose-Headers");
    if (c.exposed == nullptr) {
      // The message is evaluated only when the check fails, that is when the pointer is not null,
      // so the dereference never meets null.
      EXPECT_EQ(exposed, nullptr) << *exposed;
    } else {
      // ASSERT leaves the test at once, which keeps the next line from dereferencing null. The
      // names are joined with a comma and a blank, unlike those in Allow-Headers.
      ASSERT_NE(exposed, nullptr);
      EXPECT_EQ(*exposed, c.exposed);
    }
  }
}

// A letter at the start or after a hyphen becomes upper case, other letters lower case. An
// underscore starts no new word ("x_y" gives "X_y"), and neither does a digit ("1a" stays). One
// byte not allowed in a header name, such as a blank, ";" or a non-ASCII byte, leaves the whole
// name as it was.
TEST(CorsFilter, CanonicalHeaderNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"x-rEQUESTED-with", "X-Requested-With"},
      {"-a", "-A"},
      {"a--b", "A--B"},
      {"1a-2b", "1a-2b"},
      {"x_y", "X_y"},
      {"", ""},
      {"content type", "content type"},
      {"content-type;", "content-type;"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& [name, canonical] : cases)
    EXPECT_EQ(CanonicalHeaderName(name), canonical) << name;
}

}  // namespace
}  // namespace kovoapi
