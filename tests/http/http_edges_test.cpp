/*
 * Checks how the server handles HTTP itself: refusals, message framing, redirects, HEAD, 405
 * answers and bad dates in paths. Most tests walk a table of cases. Exchange sends hand-written
 * bytes on a new connection, so a request can be malformed on purpose, while Call takes a method,
 * a target and a body. Stored and Notes then read the database directly, to show what a request
 * changed or left alone. Tests whose cases store something empty the tables before each case.
 */
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using test_support::HttpConnection;
using test_support::HttpResponse;
using test_support::Rows;

// Carries its own line end, so it can be spliced between the header lines of a raw request. The
// blank line that ends the header must still follow it.
constexpr const char* kOrigin = "Origin: https://planner.example\r\n";

class HttpEdgesTest : public test_support::ServerTest {
 protected:
  // Sends the bytes on a connection of their own and reads one answer.
  HttpResponse Exchange(const std::string& bytes) {
    // A new connection for each exchange keeps a refusal that closes it, or bytes left unread,
    // from disturbing the next case.
    HttpConnection connection(server->port());
    EXPECT_TRUE(connection.SendRaw(bytes));
    common::Result<HttpResponse> reply = connection.ReadResponse();
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().text());
    // EXPECT_TRUE lets the test run on after a failed read, so the caller gets a default response
    // here and its own checks fail without touching an absent value.
    return reply ? *reply : HttpResponse{};
  }

  // The notes, then the journal's free texts and the tracked values, each "key:value;".
  std::string Stored() const {
    // Each query yields one text column, which lets a single loop join them. A note 1 "old" and a
    // journal for 2024-03-05 give "1:old;2024-03-05:new;". In SQL, || with a NULL part is NULL, so
    // such a row shows as "NULL;".
    std::string out;
    for (const char* query :
         {"SELECT id || ':' || item FROM inboxes ORDER BY id",
          "SELECT date::text || ':' || journal FROM journals ORDER BY date",
          "SELECT to_char(date AT TIME ZONE 'UTC', 'YYYY-MM-DD') || ':' || type || ':' || value "
          "FROM tracking_items ORDER BY date, type"})
      for (const auto& row : db.query(query)) out += row.at(0).value_or("NULL") + ";";
    return out;
  }

  // Leaves out the numbers, so the result does not depend on where the numbering stands. The
  // framing test relies on this, because its TRUNCATE does not restart the sequence.
  std::string Notes() const {
    std::string out;
    for (const auto& row : db.query("SELECT item FROM inboxes ORDER BY id"))
      out += row.at(0).value_or("NULL") + ";";
    return out;
  }
};

struct RefusalCorsCase {
  const char* name;
  std::string request;
  int status;
  const char* allowOrigin;  // null: none
};

// A page reads the listener's own refusals as it reads every other answer.
TEST_F(HttpEdgesTest, RefusalsBeforeRoutingCarryCorsHeaders) {
  // 1100 * 1024 is 1,126,400 bytes in one field, enough for the header block to be refused with
  // 431.
  const std::string pad = "X-Pad: " + std::string(1100 * 1024, 'p') + "\r\n";
  // Declares 9 * 1024 * 1024 bytes, but no case sends any of them: the 413 has to come from the
  // declared length alone. The blank line is left off so that a case can still add an Origin.
  const std::string tooLong =
      "POST /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\nContent-Length: 9437184\r\n";
  // Each kind of refusal appears with an Origin and without one, since the CORS header is expected
  // only when the request names an origin.
  const RefusalCorsCase cases[] = {
      {"header block too large",
       "GET /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\n" + std::string(kOrigin) + pad + "\r\n", 431,
       "*"},
      {"header block too large, no origin",
       "GET /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\n" + pad + "\r\n", 431, nullptr},
      {"body too large", tooLong + kOrigin + "\r\n", 413, "*"},
      {"body too large, no origin", tooLong + "\r\n", 413, nullptr},
      {"malformed escape in the path",
       "GET /api/v1/journal/entry/%zz HTTP/1.1\r\nHost: x\r\n" + std::string(kOrigin) + "\r\n", 400,
       "*"},
      {"malformed escape in a write's path",
       "POST /api/v1/inbox/%2 HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n" +
           std::string(kOrigin) + "\r\n{\"item\":\"n\"}",
       400, "*"},
      {"malformed escape, no origin", "GET /api/v1/inbox/%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       nullptr},
  };
  for (const RefusalCorsCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = Exchange(c.request);
    EXPECT_EQ(reply.status, c.status);
    // A header that is absent comes back as a null pointer, which is what the cases without an
    // origin expect.
    const std::string* allow = reply.header("Access-Control-Allow-Origin");
    if (c.allowOrigin == nullptr) {
      EXPECT_EQ(allow, nullptr);
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the pointer.
      ASSERT_NE(allow, nullptr);
      EXPECT_EQ(*allow, c.allowOrigin);
    }
  }
  // The case with "%2" in its path carries a complete, valid note of 12 bytes, so a write that got
  // past the refusal would show here.
  EXPECT_EQ(Notes(), "");
}

struct FramingCase {
  const char* name;
  std::string request;
  int status;
  std::vector<int> interim;  // the 1xx answers before the final one
  const char* stored;        // the notes afterwards
};

TEST_F(HttpEdgesTest, FramingIsReadAsSentAndEveryRequestAnswered) {
  // Stops before the blank line, so each case can add the framing fields it is about.
  const std::string post = "POST /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\n";
  const std::string note = R"({"item":"n"})";
  // "c" is 12 in hexadecimal, the length of the note. The chunk of size 0 and the blank line after
  // it end the body.
  const std::string chunk = "c\r\n" + note + "\r\n0\r\n\r\n";
  // 921,600 bytes of query stay below the size that gets 431 in the test above. The request is
  // therefore read, and it is the redirect to the path with its final slash that is refused, with
  // 414.
  const std::string longTarget = "/api/v1/inbox?" + std::string(900 * 1024, 'q');
  // A single "chunked", in any letter case, is the one transfer coding accepted here. Another
  // coding beside it, or "chunked" given twice, is answered 400 whether it stands in one field or
  // in two, and no note is stored. The interim 100 is sent to an HTTP/1.1 client but not to an
  // HTTP/1.0 one, which still gets its final answer.
  const FramingCase cases[] = {
      {"continue for HTTP/1.1",
       post + "Expect: 100-continue\r\nContent-Length: 12\r\n\r\n" + note,
       200,
       {100},
       "n;"},
      {"no continue for HTTP/1.0",
       "POST /api/v1/inbox/ HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 12\r\n\r\n" + note,
       200,
       {},
       "n;"},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n" + chunk, 200, {}, "n;"},
      {"chunked in capitals", post + "Transfer-Encoding: CHUNKED\r\n\r\n" + chunk, 200, {}, "n;"},
      {"gzip under the chunks",
       post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunk,
       400,
       {},
       ""},
      {"gzip in a field of its own",
       post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk,
       400,
       {},
       ""},
      {"chunked twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunk, 400, {}, ""},
      {"chunked in two fields",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk,
       400,
       {},
       ""},
      {"identity", post + "Transfer-Encoding: identity, chunked\r\n\r\n" + chunk, 400, {}, ""},
      {"redirect to a target too long to name",
       "GET " + longTarget + " HTTP/1.1\r\nHost: x\r\n\r\n",
       414,
       {},
       ""},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each accepted case stores the same note "n", so one left from the case before would make a
    // refusal look like a write.
    db.exec("TRUNCATE inboxes");
    HttpResponse reply = Exchange(c.request);
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
    EXPECT_EQ(reply.interim, c.interim);
    // A note added is named; a redirect too long to name names nothing.
    const std::string* location = reply.header("Location");
    // Holds in both directions: a 200 must name the new note, and any other status must not.
    EXPECT_EQ(location != nullptr && location->starts_with("/api/v1/inbox/"), c.status == 200);
    EXPECT_EQ(Notes(), c.stored);
  }
}

struct RedirectCase {
  const char* name;
  std::string target;
  const char* location;
  // Null where the body is not compared.
  const char* link;  // the HTML body's link
};

// One hop reaches the route, and the Location is a URL as it stands.
TEST_F(HttpEdgesTest, RedirectsNameTheRoutesPathInOneHop) {
  // An escaped slash counts as a slash, so "categories%2F" is redirected to the path without it.
  // In a query, bytes outside ASCII are escaped one at a time: C3 A9 becomes %C3%A9, and FF, which
  // is not valid UTF-8 at all, becomes %FF. The link in the HTML body also turns & into &amp;,
  // while the Location header keeps it plain.
  const RedirectCase cases[] = {
      {"escaped final slash", "/api/v1/tracking/categories%2F", "/api/v1/tracking/categories",
       "/api/v1/tracking/categories"},
      {"escaped final slash in lower case", "/api/v1/tracking/categories%2f",
       "/api/v1/tracking/categories", "/api/v1/tracking/categories"},
      {"escaped slash before a date", "/api/v1/journal/entry/2024-03-05%2F",
       "/api/v1/journal/entry/2024-03-05", "/api/v1/journal/entry/2024-03-05"},
      {"non-ASCII in the query", "/api/v1/inbox?q=\xC3\xA9&r=\xFF", "/api/v1/inbox/?q=%C3%A9&r=%FF",
       "/api/v1/inbox/?q=%C3%A9&amp;r=%FF"},
      {"non-ASCII query of a path to clean", "//api/v1/inbox/?q=\xC3\xA9",
       "/api/v1/inbox/?q=%C3%A9", nullptr},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent raw, so that the bytes above 127 reach the server as the table has them.
    HttpResponse reply = Exchange("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.status, 301);
    ASSERT_NE(reply.header("Location"), nullptr);
    EXPECT_EQ(*reply.header("Location"), c.location);
    if (c.link != nullptr) {
      EXPECT_EQ(reply.body, "<a href=\"" + std::string(c.link) + "\">Moved Permanently</a>.\n\n");
    }
    // The Location is used unchanged. A second redirect would show as 301 in place of 200.
    HttpResponse followed = Call("GET", c.location);
    EXPECT_EQ(followed.status, 200) << followed.body;
  }
}

struct HeadCase {
  const char* name;
  std::string request;
  int status;
  bool closes;  // a refusal: the connection closes after the answer
  // The Content-Length of the answer; none: that of the body a GET of the target gets.
  std::optional<std::size_t> length;
  const char* location;     // null: none
  const char* allowOrigin;  // null: none
};

// Whoever answers a HEAD, the answer ends at its header: a client reads no body after it, so
// the bytes of one would be read as the start of the next answer.
TEST_F(HttpEdgesTest, AnswersHeadWithoutBodyBytes) {
  const std::string head = "HEAD /api/v1/inbox/ HTTP/1.1\r\nHost: x\r\n";
  const std::string pad = "X-Pad: " + std::string(1100 * 1024, 'p') + "\r\n";
  // Content-Length must be the size of the body that was left out: 19 for "404 page not found"
  // with its newline, and 0 for the 301 and 405 answers. The cases with closes set are refusals of
  // the message itself, after which the connection is not used again.
  const HeadCase cases[] = {
      {"no route has the path", "HEAD /api/v1/nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404, false,
       std::string("404 page not found\n").size(), nullptr, nullptr},
      {"malformed escape", "HEAD /api/v1/journal/entry/%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, false,
       std::string("400 Bad Request: malformed escape in the path").size(), nullptr, nullptr},
      // The route of the path is another method's, so its slash is not redirected.
      {"wrong final slash", "HEAD /api/v1/tracking/categories/ HTTP/1.1\r\nHost: x\r\n\r\n", 405,
       false, 0, nullptr, nullptr},
      {"path to clean", "HEAD //api/v1/inbox/ HTTP/1.1\r\nHost: x\r\n\r\n", 301, false, 0,
       "/api/v1/inbox/", nullptr},
      {"route of another method", head + "\r\n", 405, false, 0, nullptr, nullptr},
      {"a file of the front end", "HEAD /ui/ HTTP/1.1\r\nHost: x\r\n\r\n", 200, false, std::nullopt,
       nullptr, nullptr},
      {"with an origin, asking as a preflight would",
       "HEAD /api/v1/nothing HTTP/1.1\r\nHost: x\r\n" + std::string(kOrigin) +
           "Access-Control-Request-Method: POST\r\n\r\n",
       404, false, std::string("404 page not found\n").size(), nullptr, "*"},
      {"body too large", head + "Content-Length: 9437184\r\n" + kOrigin + "\r\n", 413, true,
       std::string("\"request body too large\"\n").size(), nullptr, "*"},
      {"header block too large", head + pad + "\r\n", 431, true, 0, nullptr, nullptr},
      {"malformed header", head + "No colon\r\n\r\n", 400, true,
       std::string("400 Bad Request").size(), nullptr, nullptr},
  };
  const std::string get = "GET /api/v1/tracking/categories HTTP/1.1\r\nHost: x\r\n\r\n";
  // The answer to the GET on a connection of its own, against which the same GET is compared when
  // it follows a HEAD.
  const HttpResponse alone = Exchange(get);
  ASSERT_EQ(alone.status, 200);
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(server->port());
    // Both requests go out together. If the server wrote any body after the header of the first
    // answer, those bytes would come ahead of the second answer and spoil its reading.
    ASSERT_TRUE(connection.SendRaw(c.request + get));
    // The reader must know that this answers a HEAD, or it would wait for as many bytes as
    // Content-Length names.
    common::Result<HttpResponse> reply = connection.ReadResponse(/*toHead=*/true);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->status, c.status);
    std::size_t length = 0;
    if (c.length) {
      length = *c.length;
    } else {
      // "HEAD " is five characters, so the target runs from index 5 to the next space. For "HEAD
      // /ui/ HTTP/1.1" that space is at 9, which gives the four characters "/ui/".
      const std::string target = c.request.substr(5, c.request.find(' ', 5) - 5);
      length = Call("GET", target).body.size();
      // An empty file would make the comparison of lengths prove nothing.
      EXPECT_GT(length, 0u);
    }
    ASSERT_NE(reply->header("Content-Length"), nullptr);
    EXPECT_EQ(*reply->header("Content-Length"), std::to_string(length));
    const std::string* location = reply->header("Location");
    // An absent header and a null in the table both become the empty string, so one comparison
    // covers both.
    EXPECT_EQ(location ? *location : "", c.location ? c.location : "");
    const std::string* allow = reply->header("Access-Control-Allow-Origin");
    EXPECT_EQ(allow ? *allow : "", c.allowOrigin ? c.allowOrigin : "");
    // After a refusal the GET sent along with it gets no answer, and the test waits for the close
    // instead.
    if (c.closes) {
      EXPECT_TRUE(connection.WaitForClose());
      continue;
    }
    common::Result<HttpResponse> after = connection.ReadResponse();
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_EQ(after->status, alone.status);
    EXPECT_EQ(after->body, alone.body);
  }
}

struct SlashRedirectCase {
  const char* name;
  const char* method;
  const char* target;
  std::string body;
  int status;
  const char* location;
  // Written as Stored gives it, so notes come first, then journals, then tracked values.
  const char* stored;  // once the redirect is followed with the same method and body
};

// A client that follows a 301 may send a GET in place of a POST or DELETE: the write would
// be lost while the client saw success. 308 keeps the method and the body.
TEST_F(HttpEdgesTest, SlashRedirectsKeepTheMethodOfWrites) {
  const std::string note = R"({"item":"new"})";
  const char* seeded = "1:old;";
  const SlashRedirectCase cases[] = {
      {"POST to the inbox without its slash", "POST", "/api/v1/inbox", note, 308, "/api/v1/inbox/",
       "1:old;2:new;"},
      {"POST with a query", "POST", "/api/v1/inbox?from=phone", note, 308,
       "/api/v1/inbox/?from=phone", "1:old;2:new;"},
      {"POST to the journal without its slash", "POST", "/api/v1/journal/entry",
       R"({"date":"2024-03-05","journal":"new"})", 308, "/api/v1/journal/entry/",
       "1:old;2024-03-05:new;"},
      {"POST to tracking with a slash", "POST", "/api/v1/tracking/entry/",
       R"({"date":"2024-03-05","items":[{"date":"2024-03-05","type":"mood","value":"new"}]})", 308,
       "/api/v1/tracking/entry", "1:old;2024-03-05:mood:new;"},
      {"DELETE of a note with a slash", "DELETE", "/api/v1/inbox/1/", "", 308, "/api/v1/inbox/1",
       ""},
      {"POST to a path to clean", "POST", "/api/v1//inbox/", note, 308, "/api/v1/inbox/",
       "1:old;2:new;"},
      {"DELETE of a path to clean", "DELETE", "/api/v1/./inbox/1", "", 308, "/api/v1/inbox/1", ""},
      {"GET stays 301", "GET", "/api/v1/inbox", "", 301, "/api/v1/inbox/", seeded},
  };
  for (const SlashRedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // RESTART IDENTITY gives the seeded note number 1 in each case. The DELETE targets name that
    // number, and the expected "2:new" follows from it.
    db.exec("TRUNCATE inboxes, journals, tracking_items RESTART IDENTITY");
    db.exec("INSERT INTO inboxes (item) VALUES ('old')");
    // The origin is sent so that the redirect can be checked for its CORS header, without which a
    // page could not read it.
    HttpResponse reply = Call(c.method, c.target, c.body, {{"Origin", "https://planner.example"}});
    EXPECT_EQ(reply.status, c.status);
    ASSERT_NE(reply.header("Location"), nullptr);
    EXPECT_EQ(*reply.header("Location"), c.location);
    EXPECT_NE(reply.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(Stored(), seeded) << "the redirect itself changes nothing";
    // Repeats the method and body at the new place, as a client does after a 308. The write must
    // take effect here, and only once.
    HttpResponse followed = Call(c.method, c.location, c.body);
    EXPECT_EQ(followed.status, 200) << followed.body;
    EXPECT_EQ(Stored(), c.stored);
  }
}

struct OtherMethodCase {
  const char* method;
  const char* target;
  const char* allow;
};

// A 405 names the methods the path has, so a client can tell what it may send there.
TEST_F(HttpEdgesTest, MethodNotAllowedNamesTheMethodsOfThePath) {
  // The whole Allow value is compared, so the order of the methods counts too.
  const OtherMethodCase cases[] = {
      {"PUT", "/api/v1/inbox/", "POST, GET"},
      {"GET", "/api/v1/inbox/7", "DELETE"},
      {"PATCH", "/api/v1/journal/entry/2024-03-05", "DELETE, GET"},
      {"PUT", "/api/v1/journal/entry/", "POST"},
      {"HEAD", "/api/v1/plan/week/entry/2024-03-04", "GET"},
      {"DELETE", "/api/v1/tracking/entry", "POST"},
      {"POST", "/api/v1/tracking/categories", "GET"},
  };
  for (const OtherMethodCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // Exchange does not tell the reader about HEAD, which works for the HEAD case because a 405
    // has a Content-Length of 0.
    HttpResponse reply = Exchange(test_support::FormatRequest(c.method, c.target));
    EXPECT_EQ(reply.status, 405);
    ASSERT_NE(reply.header("Allow"), nullptr);
    EXPECT_EQ(*reply.header("Allow"), c.allow);
    EXPECT_EQ(reply.headerCount("Allow"), 1u);
  }
}

struct DatedRoute {
  const char* read;   // the path the date is appended to
  const char* write;  // the route that takes the same record in a body
  const char* rest;   // the body's keys after the date
};

// A date that is no calendar date is the client's error wherever it stands, and is told in
// the same words in a path as in a body.
TEST_F(HttpEdgesTest, DatesInThePathAreRefusedAsInABody) {
  // Tracking is read under a path with a final slash but written to one without, and its body
  // needs an items list beside the date.
  const DatedRoute routes[] = {
      {"/api/v1/journal/entry/", "/api/v1/journal/entry/", ""},
      {"/api/v1/plan/day/entry/", "/api/v1/plan/day/entry/", ""},
      {"/api/v1/plan/week/entry/", "/api/v1/plan/week/entry/", ""},
      {"/api/v1/tracking/entry/", "/api/v1/tracking/entry", R"(,"items":[])"},
  };
  for (const DatedRoute& route : routes) {
    // 2023 is no leap year, April has 30 days, there is no month 13, and "2024-2-5" lacks its
    // zeros.
    for (const char* date : {"2023-02-29", "2024-04-31", "2024-13-01", "2024-2-5", "monday"}) {
      SCOPED_TRACE(std::string(route.read) + date);
      HttpResponse read = Call("GET", route.read + std::string(date));
      HttpResponse written =
          Call("POST", route.write, "{\"date\":\"" + std::string(date) + "\"" + route.rest + "}");
      EXPECT_EQ(read.status, 400);
      EXPECT_EQ(written.status, 400);
      EXPECT_TRUE(test_support::IsJsonText(read)) << read.body;
      // Compares the two refusals with each other, so the wording may change as long as it changes
      // in both places.
      EXPECT_EQ(read.body, written.body);
    }
  }
  // Checked once after all the refused writes, as none of them may leave a journal or a tracked
  // value.
  EXPECT_EQ(Stored(), "");
}

}  // namespace
