// The router and the CORS filter in front of it, on the inbox's paths, through the whole
// server: what they answer themselves reaches no handler and nothing of it is stored.
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using test_support::Headers;
using test_support::HttpResponse;

// Adds a one-line picture of the inboxes table, which shows after each request whether anything
// was added, changed or deleted.
class RouterCorsTest : public test_support::ServerTest {
 protected:
  // The notes as "id:item", in number order, joined by ", ".
  std::string Stored() const {
    std::string out;
    for (const auto& row : db.query("SELECT id, item FROM inboxes ORDER BY id")) {
      // The separator goes before each note but the first: notes 7 and 8 would give "7:seven,
      // 8:x".
      if (!out.empty()) out += ", ";
      out += row.at(0).value_or("NULL") + ":" + row.at(1).value_or("NULL");
    }
    return out;
  }
};

// One request and the answer expected for it. Null means something different in each field: an
// absent header in want, an unchecked body, or an empty log.
struct RouterCase {
  const char* name;
  const char* method;
  const char* target;
  Headers headers;
  int status;
  // Header values the answer must carry; a null value: the header must be absent.
  std::vector<std::pair<const char*, const char*>> want;
  // Null leaves the body unchecked, while "" demands an empty one.
  const char* body;
  const char* logged;  // the route named in the request log, or null for no log line
};

// Runs all cases against one seeded note, so each of them has to leave the table as it found it.
TEST_F(RouterCorsTest, AnswerOnTheInboxPaths) {
  const Headers origin = {{"Origin", "http://planner.test"}};
  // Copies the origin header and adds the preflight headers that are given; a null argument leaves
  // its header out. preflight(nullptr, nullptr) therefore sends Origin alone, which the table
  // expects to be answered with 400.
  auto preflight = [&](const char* method, const char* headers) {
    Headers h = origin;
    if (method) h.push_back({"Access-Control-Request-Method", method});
    if (headers) h.push_back({"Access-Control-Request-Headers", headers});
    return h;
  };
  // For refused preflights and for OPTIONS without an origin: none of the three headers may
  // appear.
  const std::vector<std::pair<const char*, const char*>> noCors = {
      {"Access-Control-Allow-Origin", nullptr},
      {"Access-Control-Allow-Methods", nullptr},
      {"Access-Control-Allow-Headers", nullptr}};
  // GET is redirected with 301, but POST and DELETE with 308, which obliges a client to repeat the
  // same method and body. A preflight for DELETE gets the method named in the answer, one for POST
  // does not, and of "accept, content-type" only Content-Type is echoed. Refused preflights differ
  // by cause: 403 for the header, 405 for the method, 400 when no method is asked for.
  const RouterCase cases[] = {
      {"list without final slash",
       "GET",
       "/api/v1/inbox",
       {},
       301,
       {{"Location", "/api/v1/inbox/"}, {"Content-Type", "text/html; charset=utf-8"}},
       "<a href=\"/api/v1/inbox/\">Moved Permanently</a>.\n\n",
       nullptr},
      {"redirect keeps the query",
       "GET",
       "/api/v1/inbox?x=1",
       {},
       301,
       {{"Location", "/api/v1/inbox/?x=1"}},
       nullptr,
       nullptr},
      {"add without final slash",
       "POST",
       "/api/v1/inbox",
       {},
       308,
       {{"Location", "/api/v1/inbox/"}, {"Content-Type", nullptr}},
       "",
       nullptr},
      {"delete with final slash",
       "DELETE",
       "/api/v1/inbox/7/",
       {},
       308,
       {{"Location", "/api/v1/inbox/7"}, {"Content-Type", nullptr}},
       "",
       nullptr},
      {"doubled slash cleaned first",
       "GET",
       "/api/v1//inbox/",
       {},
       301,
       {{"Location", "/api/v1/inbox/"}},
       "",
       nullptr},
      {"PUT",
       "PUT",
       "/api/v1/inbox/",
       {},
       405,
       {{"Content-Type", nullptr}, {"Allow", "POST, GET"}},
       "",
       nullptr},
      {"HEAD is not GET",
       "HEAD",
       "/api/v1/inbox/",
       {},
       405,
       {{"Content-Type", nullptr}},
       "",
       nullptr},
      {"delete without a number", "DELETE", "/api/v1/inbox/", {}, 405, {}, "", nullptr},
      {"no such path",
       "GET",
       "/api/v1/inboxes/",
       {},
       404,
       {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
       "404 page not found\n",
       nullptr},
      {"origin on a handled request",
       "GET",
       "/api/v1/inbox/",
       origin,
       200,
       {{"Access-Control-Allow-Origin", "*"}},
       "[{\"id\":7,\"item\":\"seven\"}]\n",
       "GetInboxItems"},
      {"origin on a refused method",
       "PUT",
       "/api/v1/inbox/",
       origin,
       405,
       {{"Access-Control-Allow-Origin", "*"}},
       "",
       nullptr},
      {"preflight for delete",
       "OPTIONS",
       "/api/v1/inbox/7",
       preflight("DELETE", "content-type"),
       200,
       {{"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "DELETE"},
        {"Access-Control-Allow-Headers", "Content-Type"}},
       "",
       nullptr},
      {"preflight for add",
       "OPTIONS",
       "/api/v1/inbox/",
       preflight("POST", "accept, content-type"),
       200,
       {{"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", nullptr},
        {"Access-Control-Allow-Headers", "Content-Type"}},
       "",
       nullptr},
      {"preflight for another header", "OPTIONS", "/api/v1/inbox/",
       preflight("POST", "X-Requested-With"), 403, noCors, "", nullptr},
      {"preflight for PUT", "OPTIONS", "/api/v1/inbox/", preflight("PUT", nullptr), 405, noCors, "",
       nullptr},
      {"preflight without a method", "OPTIONS", "/api/v1/inbox/", preflight(nullptr, nullptr), 400,
       noCors, "", nullptr},
      {"OPTIONS without origin", "OPTIONS", "/api/v1/inbox/", {}, 200, noCors, "", nullptr},
  };
  // Number 7 is the one the delete redirect and the delete preflight point at, so either of them
  // reaching the handler would show as a missing note.
  db.exec("INSERT INTO inboxes VALUES (7, 'seven')");
  for (const RouterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so the messages belong to this request alone.
    test_support::LogCapture log;
    // A note in every add, to show that a refused one is not stored.
    const std::string body = std::string(c.method) == "POST" ? R"({"item":"x"})" : "";
    HttpResponse reply = Call(c.method, c.target, body, c.headers);
    EXPECT_EQ(reply.status, c.status);
    // Headers that a case does not list are not checked.
    for (const auto& [name, value] : c.want) {
      const std::string* got = reply.header(name);
      if (value == nullptr) {
        // GoogleTest evaluates the streamed text only when the check fails, and then got is not
        // null and can be dereferenced.
        EXPECT_EQ(got, nullptr) << name << ": " << *got;
      } else {
        // Must be an ASSERT: it leaves the test before the next line would dereference a null
        // pointer.
        ASSERT_NE(got, nullptr) << name;
        EXPECT_EQ(*got, value) << name;
      }
    }
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body);
    }
    std::vector<std::string> messages = log.messages();
    if (c.logged == nullptr) {
      // As above, front() is evaluated only on failure, when there is at least one message.
      EXPECT_TRUE(messages.empty()) << messages.front();
    } else {
      // Guards the index below and also rules out a second log line for the request.
      ASSERT_EQ(messages.size(), 1u);
      // Only the start of the line is fixed, such as "GET /api/v1/inbox/ GetInboxItems ". The
      // final space makes the route name match in full; what follows is left open.
      EXPECT_TRUE(
          messages[0].starts_with(std::string(c.method) + " " + c.target + " " + c.logged + " "))
          << messages[0];
    }
    // Nothing that the router or the filter answered has reached the store.
    EXPECT_EQ(Stored(), "7:seven");
  }
}

}  // namespace
