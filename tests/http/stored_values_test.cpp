#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::HttpResponse;
using test_support::IsJsonText;
using test_support::Rows;

// Every row of every table the routes write, so that a refused write shows as no change.
constexpr const char* kEverything =
    "SELECT 'inbox', item FROM inboxes UNION ALL "
    "SELECT 'journal', date::text || journal FROM journals UNION ALL "
    "SELECT 'day', date::text || morning::text FROM plan_days UNION ALL "
    "SELECT 'week', date::text || items::text FROM plan_weeks UNION ALL "
    "SELECT 'tracking', type || value FROM tracking_items";

struct UnstorableCase {
  const char* name;
  const char* path;
  const char* body;
  const char* what;   // what the answer names
  const char* field;  // the field it names too, or null
};

class StoredValuesTest : public test_support::ServerTest {};

// PostgreSQL's text and jsonb cannot hold U+0000, and an unpaired UTF-16 surrogate stands for
// no character at all: such a text is refused whole, wherever it stands, instead of being cut
// at the NUL or changed behind the client's back.
TEST_F(StoredValuesTest, TextThatCannotBeStoredAsSentIsRefusedAndNothingStored) {
  const UnstorableCase cases[] = {
      {"inbox item", "/api/v1/inbox/", R"({"item":"visible\u0000hidden"})", "U+0000", "field item"},
      {"inbox item of only a NUL", "/api/v1/inbox/", R"({"item":"\u0000"})", "U+0000",
       "field item"},
      {"journal text", "/api/v1/journal/entry/", R"({"date":"2024-02-05","journal":"a\u0000b"})",
       "U+0000", "field journal"},
      {"journal list element", "/api/v1/journal/entry/",
       R"({"date":"2024-02-05","thankful":["ok","a\u0000"]})", "U+0000", "field thankful"},
      {"journal date", "/api/v1/journal/entry/", R"({"date":"2024-02-05\u0000x"})", "U+0000",
       "field date"},
      {"plan day list element", "/api/v1/plan/day/entry/",
       R"({"date":"2024-02-05","morning":["\u0000run"]})", "U+0000", "field morning"},
      {"week item", "/api/v1/plan/week/entry/",
       R"({"date":"2024-02-05","items":[{"item":"run\u0000"}]})", "U+0000", "field items.item"},
      {"tracking type", "/api/v1/tracking/entry",
       R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"mood\u0000x",)"
       R"("value":"good"}]})",
       "U+0000", "field items.type"},
      {"tracking value after a good item", "/api/v1/tracking/entry",
       R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"sleep","value":"7h"},)"
       R"({"date":"2024-02-05","type":"mood","value":"\u0000"}]})",
       "U+0000", "field items.value"},
      {"inbox item with a lone high surrogate", "/api/v1/inbox/", R"({"item":"a\ud800b"})",
       "\\ud800", nullptr},
      {"inbox item with a lone low surrogate", "/api/v1/inbox/", R"({"item":"\uDC00"})", "\\uDC00",
       nullptr},
      {"journal list element with a lone surrogate", "/api/v1/journal/entry/",
       R"({"date":"2024-02-05","thankful":["ok","\ud83d"]})", "\\ud83d", nullptr},
      {"week item with a surrogate after a pair", "/api/v1/plan/week/entry/",
       R"({"date":"2024-02-05","items":[{"item":"\ud83d\ude00\ude00"}]})", "\\ude00", nullptr},
      {"tracking value with a lone surrogate", "/api/v1/tracking/entry",
       R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"mood","value":"\udbff"}]})",
       "\\udbff", nullptr},
  };
  for (const UnstorableCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = Call("POST", c.path, c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(IsJsonText(reply)) << reply.body;
    EXPECT_NE(reply.body.find(c.what), std::string::npos) << reply.body;
    if (c.field != nullptr) {
      EXPECT_NE(reply.body.find(c.field), std::string::npos) << reply.body;
    }
    EXPECT_EQ(db.query(kEverything), Rows{});
  }
}

struct DatedRoute {
  const char* name;
  const char* write;   // the write route
  const char* body;    // with %s for the date
  const char* read;    // the read route, the date appended
  const char* answer;  // the read's answer, with %s for the date
};

std::string WithDate(std::string text, const std::string& date) {
  for (std::size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, date);
  return text;
}

// The calendar runs from 0000-01-01 to 9999-12-31; the database numbers the year 0 as 1 BC.
TEST_F(StoredValuesTest, DatesAtTheEdgesOfTheCalendarRoundTrip) {
  const DatedRoute routes[] = {
      {"journal", "/api/v1/journal/entry/", R"({"date":"%s","journal":"j"})",
       "/api/v1/journal/entry/", R"({"date":"%s","journal":"j"})"},
      {"plan day", "/api/v1/plan/day/entry/", R"({"date":"%s","morning":["m"]})",
       "/api/v1/plan/day/entry/", R"({"date":"%s","morning":["m"]})"},
      {"plan week", "/api/v1/plan/week/entry/", R"({"date":"%s","items":[{"item":"w"}]})",
       "/api/v1/plan/week/entry/", R"({"date":"%s","items":[{"item":"w"}]})"},
      {"tracking", "/api/v1/tracking/entry",
       R"({"date":"%s","items":[{"date":"%s","type":"t","value":"v"}]})", "/api/v1/tracking/entry/",
       R"({"date":"%s","items":[{"date":"%s","type":"t","value":"v"}]})"},
  };
  const char* dates[] = {"0000-01-01", "0000-12-31", "0001-01-01", "9999-12-31"};
  for (const DatedRoute& route : routes) {
    for (const char* date : dates) {
      SCOPED_TRACE(std::string(route.name) + " " + date);
      HttpResponse written = Call("POST", route.write, WithDate(route.body, date));
      EXPECT_EQ(written.status, 200) << written.body;
      HttpResponse read = Call("GET", std::string(route.read) + date);
      EXPECT_EQ(read.status, 200);
      EXPECT_EQ(read.body, WithDate(route.answer, date) + "\n");
    }
  }
  // Each date is a row of its own, two of them before the year 1.
  EXPECT_EQ(db.query("SELECT count(*)::text, count(*) FILTER (WHERE date < '0001-01-01')::text "
                     "FROM journals"),
            (Rows{{"4", "2"}}));
  EXPECT_EQ(db.query("SELECT count(DISTINCT date)::text FROM tracking_items"), (Rows{{"4"}}));
}

}  // namespace
