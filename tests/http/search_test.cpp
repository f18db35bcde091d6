/*
 * Drives GET /api/v1/search from end to end: rows are inserted straight into the database, a query
 * goes out to the test server, and the status and body of the reply are checked. The fixture seeds
 * rows around the word landlord, and tests that need other texts insert them under words the seed
 * lacks, so neither disturbs the other's hits. Paging is followed as a client would do it, by
 * putting the cursor of one reply into the next query until a reply comes without one.
 */
#include "tests/support/http_client.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using test_support::HttpResponse;
using test_support::IsJsonText;

class SearchTest : public test_support::ServerTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the inserts below go through the db it provides.
    test_support::ServerTest::SetUp();
    // The first journal holds landlord in both its list and its text, so this one record gives two
    // hits. Café has a capital in one row and a small letter in the other, for the query that
    // ignores case and accents.
    db.exec(
        "INSERT INTO journals (date, thankful, looking_forward, been_great, do_better, journal) "
        "VALUES ('2024-02-05', '[\"the Landlord fixed the heating\"]', 'null', 'null', 'null', "
        "        'Spoke with the landlord about the Café downstairs.'),"
        "       ('2024-03-01', 'null', 'null', 'null', 'null', 'A café day, nothing else')");
    // The snippet of a list shows its elements joined, here "pay rent · call landlords". The
    // plural is deliberate too: a query for landlord must find it and mark the whole word.
    db.exec(
        "INSERT INTO plan_days (date, morning, midday, afternoon, evening, pleasant, reminders) "
        "VALUES ('2024-02-06', 'null', 'null', 'null', 'null', 'null', '[\"pay rent\", \"call "
        "landlords\"]')");
    db.exec(
        "INSERT INTO plan_weeks (date, items) "
        "VALUES ('2024-02-12', '[{\"item\":\"Crème brûlée\",\"numTodo\":2}]')");
    db.exec(
        "INSERT INTO tracking_items (date, type, value) "
        "VALUES ('2024-02-07 00:00:00+00', 'mood', 'calm after the landlord left')");
    // The ids are fixed because notes carry no date and the replies name them by id.
    db.exec("INSERT INTO inboxes (id, item) VALUES (3, 'ask the landlord'), (4, 'buy cafe beans')");
  }

  // The query is appended as it stands, so callers must percent-encode whatever a URL cannot
  // carry.
  HttpResponse Search(const std::string& query) { return Call("GET", "/api/v1/search?" + query); }
};

// One query and its expected body, given without the closing newline. A null reply means that only
// the status is checked.
struct SearchCase {
  const char* name;
  const char* query;
  const char* reply;
};

// A snippet alternates between plain and matched text and starts with plain text, so matches sit
// at the odd indexes. A match at the very start or end therefore leaves an empty string beside it,
// as in ["","Crème"," ","brûlée",""].
TEST_F(SearchTest, FindsEveryKindNewestFirstWithTheMatchMarked) {
  // Two cases need care. For landlord+heating both words must stand in the same field: the journal
  // text of 2024-02-05 has only landlord and drops out. The date bounds are exclusive: after 02-05
  // and before 02-07 leaves just the plan of 02-06, and the undated notes go as well.
  const SearchCase cases[] = {
      {"every kind, newest first, notes last", "q=landlord",
       R"({"hits":[)"
       R"({"kind":"tracking","date":"2024-02-07","field":"mood","snippet":["calm after the ","landlord"," left"]},)"
       R"({"kind":"day_plan","date":"2024-02-06","field":"reminders","snippet":["pay rent · call ","landlords",""]},)"
       R"({"kind":"journal","date":"2024-02-05","field":"thankful","snippet":["the ","Landlord"," fixed the heating"]},)"
       R"({"kind":"journal","date":"2024-02-05","field":"journal","snippet":["Spoke with the ","landlord"," about the Café downstairs."]},)"
       R"({"kind":"inbox","id":3,"field":"item","snippet":["ask the ","landlord",""]}]})"},
      {"accents and case on both sides", "q=CAFE",
       R"({"hits":[)"
       R"({"kind":"journal","date":"2024-03-01","field":"journal","snippet":["A ","café"," day, nothing else"]},)"
       R"({"kind":"journal","date":"2024-02-05","field":"journal","snippet":["Spoke with the landlord about the ","Café"," downstairs."]},)"
       R"({"kind":"inbox","id":4,"field":"item","snippet":["buy ","cafe"," beans"]}]})"},
      {"every word must match", "q=landlord+heating",
       R"({"hits":[{"kind":"journal","date":"2024-02-05","field":"thankful","snippet":["the ","Landlord"," fixed the ","heating",""]}]})"},
      {"week plan items", "q=creme%20brulee",
       R"({"hits":[{"kind":"week_plan","date":"2024-02-12","field":"items","snippet":["","Crème"," ","brûlée",""]}]})"},
      {"before and after leave the notes out", "q=landlord&after=2024-02-05&before=2024-02-07",
       R"({"hits":[{"kind":"day_plan","date":"2024-02-06","field":"reminders","snippet":["pay rent · call ","landlords",""]}]})"},
      {"no match", "q=zeppelin", R"({"hits":[]})"},
      {"punctuation only", "q=%21%3F", R"({"hits":[]})"},
      {"quotes and backslashes are words' edges", "q=%27landlord%5C", nullptr},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = Search(c.query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    if (c.reply != nullptr) {
      EXPECT_EQ(reply.body, std::string(c.reply) + "\n");
    }
  }
}

TEST_F(SearchTest, SnippetsKeepTextThatLooksLikeMarkup) {
  // These are E'' strings where control bytes are needed: C++ passes \x01 on as text and
  // PostgreSQL turns it into the byte.
  db.exec(
      "INSERT INTO inboxes (id, item) VALUES "
      "(10, 'Spoke with the <b>Plumber</b> today'), (11, 'gardener a < b > c'), "
      "(12, 'AT&T billing'), (13, 'typed &lt; and &amp;lt; &#60; for the painter'), "
      "(14, '<script>alert(1)</script> electrician'), (15, E'mason \\x01<\\x01\\x04 x')");
  const SearchCase cases[] = {
      {"a tag", "q=plumber",
       R"({"hits":[{"kind":"inbox","id":10,"field":"item","snippet":["Spoke with the \u003cb\u003e","Plumber","\u003c/b\u003e today"]}]})"},
      {"lone angle brackets", "q=gardener",
       R"({"hits":[{"kind":"inbox","id":11,"field":"item","snippet":["","gardener"," a \u003c b \u003e c"]}]})"},
      {"an ampersand inside a word", "q=billing",
       R"({"hits":[{"kind":"inbox","id":12,"field":"item","snippet":["AT\u0026T ","billing",""]}]})"},
      {"entities typed as text", "q=painter",
       R"({"hits":[{"kind":"inbox","id":13,"field":"item","snippet":["typed \u0026lt; and \u0026amp;lt; \u0026#60; for the ","painter",""]}]})"},
      {"a script element", "q=electrician",
       R"({"hits":[{"kind":"inbox","id":14,"field":"item","snippet":["\u003cscript\u003ealert(1)\u003c/script\u003e ","electrician",""]}]})"},
      {"control bytes beside a bracket", "q=mason",
       R"({"hits":[{"kind":"inbox","id":15,"field":"item","snippet":["","mason"," \u0001\u003c\u0001\u0004 x"]}]})"},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = Search(c.query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, std::string(c.reply) + "\n");
  }
}

// The bytes that mark a snippet's matches are taken out of the stored texts, which may hold
// them, so that they can neither mark nor unmark anything.
TEST_F(SearchTest, StoredMarkBytesMarkNothing) {
  db.exec(
      "INSERT INTO journals (date, thankful, looking_forward, been_great, do_better, journal) "
      "VALUES ('2024-04-01', 'null', 'null', 'null', 'null', E'rain\\x02 on the \\x03roof')");
  db.exec(
      "INSERT INTO plan_days (date, morning, midday, afternoon, evening, pleasant, reminders) "
      "VALUES ('2024-04-02', '[\"a\\u0002 leaky roof\"]', 'null', 'null', 'null', 'null', "
      "'null')");
  db.exec("INSERT INTO inboxes (id, item) VALUES (9, E'fix\\x02 the roof\\x03')");
  HttpResponse reply = Search("q=roof");
  EXPECT_EQ(reply.status, 200);
  // The bytes 2 and 3 are gone from the plain text, and the word next to one is still found:
  // "\x03roof" gives the match "roof" with nothing before it.
  EXPECT_EQ(
      reply.body,
      R"({"hits":[)"
      R"({"kind":"day_plan","date":"2024-04-02","field":"morning","snippet":["a leaky ","roof",""]},)"
      R"({"kind":"journal","date":"2024-04-01","field":"journal","snippet":["rain on the ","roof",""]},)"
      R"({"kind":"inbox","id":9,"field":"item","snippet":["fix the ","roof",""]}]})"
      "\n");
}

TEST_F(SearchTest, PagesGoOnWhereTheLastEnded) {
  std::string seen;
  std::string query = "q=landlord&limit=2";
  int pages = 0;
  for (;;) {
    HttpResponse reply = Search(query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    ++pages;
    seen += reply.body;
    // The search text is eight characters long, so the cursor starts at next + 8 and runs to the
    // closing quote. The last page has no such member, which ends the loop.
    const std::size_t next = reply.body.find("\"next\":\"");
    if (next == std::string::npos) break;
    const std::size_t start = next + 8;
    query = "q=landlord&limit=2&cursor=" +
            reply.body.substr(start, reply.body.find('"', start) - start);
    // Ends the test if the cursor stops moving forward, which would otherwise loop without end.
    ASSERT_LT(pages, 5);
  }
  // Five hits at two a page make pages of 2, 2 and 1.
  EXPECT_EQ(pages, 3);
  // The five hits of the whole search, each once, in its order.
  for (const char* hit : {"\"field\":\"mood\"", "\"field\":\"reminders\"", "\"field\":\"thankful\"",
                          "\"field\":\"journal\"", "\"id\":3"}) {
    // The search includes the key, since the bare word journal is also the kind of two hits. The
    // second find, from one place further on, shows that no page repeats the hit.
    const std::size_t at = seen.find(hit);
    ASSERT_NE(at, std::string::npos) << hit;
    EXPECT_EQ(seen.find(hit, at + 1), std::string::npos) << hit;
  }
  EXPECT_LT(seen.find("\"field\":\"mood\""), seen.find("\"field\":\"reminders\""));
  EXPECT_LT(seen.find("\"field\":\"journal\""), seen.find("\"id\":3"));
}

// The hits of an answer as the text of the array's elements, and its cursor ("" on the last).
struct Page {
  std::string hits;
  std::string next;
};

// Cuts the body by text instead of parsing it, so that hits from several pages can be joined and
// compared byte for byte. It uses EXPECT because ASSERT cannot be used in a function that returns
// a value.
Page ReadPage(const std::string& body) {
  const std::string open = "{\"hits\":[";
  const std::string more = "],\"next\":\"";
  EXPECT_EQ(body.rfind(open, 0), 0U) << body;
  const std::size_t end = body.find(more);
  if (end == std::string::npos) {
    // On the last page the array is followed by just "]}" and a newline, the three characters
    // taken off below.
    EXPECT_EQ(body.substr(body.size() - 3), "]}\n") << body;
    return {body.substr(open.size(), body.size() - 3 - open.size()), ""};
  }
  const std::size_t start = end + more.size();
  return {body.substr(open.size(), end - open.size()),
          body.substr(start, body.find('"', start) - start)};
}

// Hits of one date tie on the date, and those of one record on the record: pages of any size
// must still give each hit once, in the order of a single page.
TEST_F(SearchTest, PagesOfAnySizeGiveEachHitOnceInOrder) {
  db.exec(
      "INSERT INTO journals (date, thankful, looking_forward, been_great, do_better, journal) "
      "VALUES ('2024-05-06', '[\"harbor walk\"]', '[\"harbor fish\"]', 'null', "
      "'[\"harbor less\"]', 'Down at the harbor')");
  db.exec(
      "INSERT INTO plan_days (date, morning, midday, afternoon, evening, pleasant, reminders) "
      "VALUES ('2024-05-06', '[\"harbor run\"]', 'null', '[\"harbor lunch\"]', "
      "'[\"harbor lights\"]', 'null', '[\"harbor fee\"]')");
  db.exec(
      "INSERT INTO plan_weeks (date, items) "
      "VALUES ('2024-05-06', '[{\"item\":\"harbor week\",\"numTodo\":1}]')");
  // Categories whose bytes, case and a dot order them differently from a collation.
  db.exec(
      "INSERT INTO tracking_items (date, type, value) VALUES "
      "('2024-05-06 00:00:00+00', 'mood', 'harbor calm'), "
      "('2024-05-06 00:00:00+00', 'Mood', 'harbor calm'), "
      "('2024-05-06 00:00:00+00', 'sleep', 'harbor nap'), "
      "('2024-05-06 00:00:00+00', 'a.b', 'harbor dot'), "
      "('2024-05-06 00:00:00+00', 'a', 'harbor a'), "
      "('2024-05-06 00:00:00+00', 'ab', 'harbor ab'), "
      "('2024-05-06 00:00:00+00', 'Ärger', 'harbor umlaut'), "
      "('2024-05-06 00:00:00+00', 'weather', 'harbor rain'), "
      "('2024-05-06 00:00:00+00', 'water', 'harbor water'), "
      "('2024-05-06 00:00:00+00', 'zz top', 'harbor band'), "
      "('2024-05-05 00:00:00+00', 'mood', 'harbor eve')");
  db.exec("INSERT INTO inboxes (id, item) VALUES (20, 'harbor one'), (21, 'harbor two')");
  // A limit of 100 is the largest the route takes, and the 22 hits fit in it, so this one reply is
  // the reference for the walks below.
  HttpResponse whole = Search("q=harbor&limit=100");
  ASSERT_EQ(whole.status, 200) << whole.body;
  const Page all = ReadPage(whole.body);
  ASSERT_EQ(all.next, "");
  std::size_t count = 0;
  for (std::size_t at = all.hits.find("\"kind\""); at != std::string::npos;
       at = all.hits.find("\"kind\"", at + 1))
    ++count;
  // By kind: four journal fields, four plan day fields, one week item, eleven tracking items of
  // which one is a day earlier, and two notes. Fields left null give no hit.
  ASSERT_EQ(count, 4U + 4U + 1U + 11U + 2U) << all.hits;
  // The categories of one date in the order of their bytes.
  EXPECT_LT(all.hits.find("\"field\":\"Mood\""), all.hits.find("\"field\":\"a\""));
  // The dot is 0x2E and b is 0x62, so a.b precedes ab; a collation that passes over punctuation
  // could put them the other way round.
  EXPECT_LT(all.hits.find("\"field\":\"a.b\""), all.hits.find("\"field\":\"ab\""));
  EXPECT_LT(all.hits.find("\"field\":\"zz top\""), all.hits.find("Ärger"));

  // The 22 hits make 22, 11, 8 and 4 pages. Sizes 1 and 2 divide the count evenly, so they also
  // show that a full last page carries no cursor to an empty one.
  for (const int limit : {1, 2, 3, 7}) {
    SCOPED_TRACE(limit);
    const std::string first = "q=harbor&limit=" + std::to_string(limit);
    std::string walked;
    std::string query = first;
    std::size_t pages = 0;
    for (;;) {
      HttpResponse reply = Search(query);
      ASSERT_EQ(reply.status, 200) << reply.body;
      const Page page = ReadPage(reply.body);
      ++pages;
      // ReadPage leaves out the comma between two pages, so it is put back here to match the
      // single page.
      if (!walked.empty() && !page.hits.empty()) walked += ",";
      walked += page.hits;
      if (page.next.empty()) break;
      query = first + "&cursor=" + page.next;
      // No walk needs more pages than there are hits, so a cursor that goes round in circles fails
      // here.
      ASSERT_LE(pages, count);
    }
    EXPECT_EQ(walked, all.hits);
    // Division rounded up: for limit 3, (22 + 3 - 1) / 3 = 8.
    EXPECT_EQ(pages, (count + limit - 1) / limit);
  }
}

TEST_F(SearchTest, RefusesParametersItCannotTake) {
  // A query of spaces alone is refused, whereas one of punctuation alone is answered with no hits
  // in the test above. The limits 0 and 101 lie just outside the accepted range, 2024-02-30 has
  // the right form but is no day, and a repeated or unknown parameter is an error instead of being
  // ignored.
  const char* const queries[] = {
      "",
      "q=",
      "q=+++",
      "q=a&limit=0",
      "q=a&limit=101",
      "q=a&limit=ten",
      "q=a&before=2024-02-30",
      "q=a&after=yesterday",
      "q=a&cursor=1.2",
      "q=a&cursor=0.1.2.3",
      "q=a&cursor=2.0.0",
      "q=a&cursor=x.y.z",
      "q=a&cursor=0.1.2",
      "q=a&cursor=0.1.2.6",
      "q=a&cursor=0.1.2.6D",
      "q=a&cursor=0.1.2.zz",
      "q=a&cursor=0.1.2.6d.6f",
      "q=a%00b",
      "q=a&q=b",
      "q=a&page=2",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    HttpResponse reply = Search(query);
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(IsJsonText(reply)) << reply.body;
  }
  EXPECT_EQ(Search("q=" + std::string(257, 'a')).status, 400);
  // The counterpart to the refusals: the highest limit is still accepted.
  EXPECT_EQ(Search("q=landlord&limit=100").status, 200);
}

}  // namespace
