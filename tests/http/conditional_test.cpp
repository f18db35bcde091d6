/*
 * Tests entity tags and conditional requests on the four kinds of dated records: journal, day
 * plan, week plan and tracking. A parameterized fixture runs the same tests for each kind, with
 * the database reached directly and through a pooler. The tests write and read over HTTP, keep the
 * tags of the answers, and send them back in If-Match or If-None-Match to see what is stored or
 * answered. Further tests let many writers race over one record, and check that pages of another
 * origin can use the headers.
 */
#include "tests/support/http_client.hpp"
#include "tests/support/pooler.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::Headers;
using test_support::HttpConnection;
using test_support::HttpResponse;
using test_support::IsJsonText;

// A route pair whose record carries an entity tag: where it is written and read, the table
// that holds it, and a record of a date holding one text.
struct VersionedRoute {
  const char* name;
  // Holds no date, since a write carries it in the body. The path is used exactly as given, and
  // the one for tracking has no slash at its end.
  const char* write;
  const char* read;  // the date follows
  const char* table;
  // The text is put into the JSON without escaping, so it must not contain quotes, backslashes or
  // line breaks.
  std::string (*record)(const std::string& date, const std::string& text);
};

const VersionedRoute kRoutes[] = {
    {"journal", "/api/v1/journal/entry/", "/api/v1/journal/entry/", "journals",
     [](const std::string& date, const std::string& text) {
       return R"({"date":")" + date + R"(","journal":")" + text + R"("})";
     }},
    {"day plan", "/api/v1/plan/day/entry/", "/api/v1/plan/day/entry/", "plan_days",
     [](const std::string& date, const std::string& text) {
       return R"({"date":")" + date + R"(","morning":[")" + text + R"("]})";
     }},
    {"week plan", "/api/v1/plan/week/entry/", "/api/v1/plan/week/entry/", "plan_weeks",
     [](const std::string& date, const std::string& text) {
       return R"({"date":")" + date + R"(","items":[{"item":")" + text +
              R"(","numTodo":1,"numDone":0}]})";
     }},
    {"tracking", "/api/v1/tracking/entry", "/api/v1/tracking/entry/", "tracking_items",
     [](const std::string& date, const std::string& text) {
       // The date is given twice, for the day and for the item within it. The type is the same for
       // every text, so a second write replaces the value instead of adding a row.
       return R"({"date":")" + date + R"(","items":[{"date":")" + date +
              R"(","type":"mood","value":")" + text + R"("}]})";
     }},
};

// A route, with the server reaching its database directly or through a pgbouncer in
// transaction mode, which keeps nothing of a connection's between transactions.
struct Setup {
  // Points into kRoutes, which lives as long as the program, so copies of a Setup stay valid.
  const VersionedRoute* route;
  bool pooled;
};

// Found by gtest through the argument's namespace, so that a failure names the route instead of
// printing the bytes of the struct.
void PrintTo(const Setup& setup, std::ostream* out) {
  *out << setup.route->name << (setup.pooled ? " behind a pooler" : "");
}

std::vector<Setup> Setups() {
  std::vector<Setup> setups;
  // Gives 8 setups: the four routes directly, then the same four behind the pooler.
  for (bool pooled : {false, true})
    for (const VersionedRoute& route : kRoutes) setups.push_back({&route, pooled});
  return setups;
}

constexpr const char* kDate = "2024-02-05";

// The text for a missing header has no quotes and so differs from any real tag. Two answers
// without the header would still compare equal, which is why the first test looks at the quotes
// before it compares tags.
std::string TagOf(const HttpResponse& reply) {
  const std::string* tag = reply.header("ETag");
  return tag ? *tag : "(no ETag)";
}

class ConditionalTest : public test_support::BasicServerTest<testing::TestWithParam<Setup>> {
 protected:
  void Configure(app::Settings& settings) override {
    // Without the pooler the settings stay as the base fixture passed them.
    if (!GetParam().pooled) return;
    pooler.emplace(2);
    settings = pooler->appSettings(db);
  }

  const VersionedRoute& route() const { return *GetParam().route; }

  HttpResponse Post(const std::string& text, const Headers& headers = {},
                    const std::string& date = kDate) {
    return Call("POST", route().write, route().record(date, text), headers);
  }
  HttpResponse Get(const Headers& headers = {}, const std::string& date = kDate) {
    return Call("GET", route().read + date, "", headers);
  }
  // Gives the count as text. The records built here have one item each, so a stored one counts "1"
  // for tracking too, where an item is a row.
  std::string RowsOf(const std::string& date) {
    return db
        .query(std::string("SELECT count(*) FROM ") + route().table + " WHERE date = '" + date +
               "'")
        .at(0)
        .at(0)
        .value_or("?");
  }

  // Empty in the direct setups. It is a member because the server goes on using the pooler after
  // Configure has returned.
  std::optional<test_support::Pooler> pooler;
};

TEST_P(ConditionalTest, ReadsAndWritesCarryTheTagOfTheStoredRecord) {
  HttpResponse absent = Get();
  ASSERT_EQ(absent.status, 200);
  const std::string absentTag = TagOf(absent);
  EXPECT_TRUE(absentTag.size() > 2 && absentTag.front() == '"' && absentTag.back() == '"')
      << "a strong entity tag: " << absentTag;
  EXPECT_EQ(TagOf(Get()), absentTag) << "the record not stored keeps its tag";
  EXPECT_EQ(TagOf(Get({}, "2024-02-06")), absentTag) << "every record not stored has that tag";

  HttpResponse first = Post("a");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, "null\n") << "the answer's body is as without tags";
  EXPECT_NE(TagOf(first), absentTag);
  EXPECT_EQ(TagOf(Get()), TagOf(first)) << "a write answers the tag a read then gives";

  HttpResponse second = Post("b");
  ASSERT_EQ(second.status, 200);
  EXPECT_NE(TagOf(second), TagOf(first));
  EXPECT_EQ(TagOf(Get()), TagOf(second));

  // The tag follows from what is stored: the same record again has the same tag.
  EXPECT_EQ(TagOf(Post("a")), TagOf(first));
  EXPECT_EQ(TagOf(Get()), TagOf(first));
}

TEST_P(ConditionalTest, IfMatchWritesOnlyOverTheRecordItNames) {
  // The order matters: the tag of no record has to be read before the first write, and the second
  // write is what makes the first one's tag stale.
  const std::string absentTag = TagOf(Get());
  const std::string staleTag = TagOf(Post("stale"));
  const std::string storedTag = TagOf(Post("stored"));
  ASSERT_NE(staleTag, storedTag);
  struct Case {
    const char* name;
    std::string ifMatch;
    int status;
    bool stored;  // the record holds "stored" before, otherwise there is none
  };
  // If-Match compares strongly, so the weak form of the current tag fails, as does one without
  // quotes. The star asks for a stored record of any content, whereas the tag of no record lets a
  // write through only where there is none.
  const Case cases[] = {
      {"the stored record's tag", storedTag, 200, true},
      {"a tag the record had before", staleTag, 412, true},
      {"the tag of no record over a stored one", absentTag, 412, true},
      {"any stored record", "*", 200, true},
      {"the stored tag made weak", "W/" + storedTag, 412, true},
      {"the stored tag without quotes", storedTag.substr(1, storedTag.size() - 2), 412, true},
      {"the tag of no record where there is none", absentTag, 200, false},
      {"a stored record's tag where there is none", storedTag, 412, false},
      {"any stored record where there is none", "*", 412, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec(std::string("DELETE FROM ") + route().table);
    if (c.stored) {
      // Storing the same text again brings back the same tag, so the tags collected before the
      // loop hold in each case in spite of the DELETE.
      ASSERT_EQ(Post("stored").status, 200);
    }
    const HttpResponse before = Get();

    HttpResponse reply = Post("new", {{"If-Match", c.ifMatch}});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    const HttpResponse after = Get();
    EXPECT_EQ(TagOf(reply), TagOf(after)) << "the answer names the record now stored";
    if (c.status == 200) {
      EXPECT_NE(after.body, before.body);
      EXPECT_NE(after.body.find("new"), std::string::npos) << after.body;
      continue;
    }
    EXPECT_TRUE(IsJsonText(reply)) << reply.body;
    EXPECT_EQ(after.body, before.body) << "nothing is stored";
    EXPECT_EQ(TagOf(after), TagOf(before));
    // Where there was no record, a refused write must not leave an empty row behind, which a read
    // alone might not reveal.
    EXPECT_EQ(RowsOf(kDate), c.stored ? "1" : "0");
  }
}

TEST_P(ConditionalTest, IfNoneMatchAnswers304WhileTheTagIsCurrent) {
  const std::string absentTag = TagOf(Get());
  const std::string staleTag = TagOf(Post("stale"));
  const std::string storedTag = TagOf(Post("stored"));
  struct Case {
    const char* name;
    std::string date;
    std::string ifNoneMatch;
    int status;
  };
  // If-None-Match compares weakly, so here the weak form of the current tag does match, unlike in
  // If-Match. The loop writes nothing, so the tags stay current through all the cases.
  const Case cases[] = {
      {"the current tag", kDate, storedTag, 304},
      {"a tag the record had before", kDate, staleTag, 200},
      {"the current tag made weak", kDate, "W/" + storedTag, 304},
      {"a list that holds the current tag", kDate, staleTag + ", " + storedTag, 304},
      {"any", kDate, "*", 304},
      {"the tag of no record where there is none", "2024-02-06", absentTag, 304},
      {"the tag of no record over a stored one", kDate, absentTag, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse plain = Get({}, c.date);
    HttpResponse reply = Get({{"If-None-Match", c.ifNoneMatch}}, c.date);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(TagOf(reply), TagOf(plain));
    // A 304 has no body but still names the tag, which the line above compares with that of a
    // plain read.
    EXPECT_EQ(reply.body, c.status == 304 ? "" : plain.body);
  }
}

// Concurrent writes that all name the same record in If-Match: the first to be stored
// changes the record, and every other one is refused with the tag of what the first stored.
TEST_P(ConditionalTest, OfConcurrentWritesOverOneTagExactlyOneIsStored) {
  constexpr int kWriters = 16;
  struct Case {
    const char* name;
    bool stored;
  };
  for (const Case c : {Case{"over a stored record", true}, Case{"where none is stored", false}}) {
    SCOPED_TRACE(c.name);
    db.exec(std::string("DELETE FROM ") + route().table);
    if (c.stored) {
      ASSERT_EQ(Post("before").status, 200);
    }
    const std::string tag = TagOf(Get());

    // Each writer fills its own element, so the threads need no lock. The vector has its full size
    // from the start and does not move while they run.
    std::vector<HttpResponse> replies(kWriters);
    {
      // The order of declaration matters. At the end of the block the threads are destroyed first,
      // which joins them, and only then the latch and the connections they use.
      std::vector<std::unique_ptr<HttpConnection>> connections;
      for (int i = 0; i < kWriters; ++i)
        connections.push_back(std::make_unique<HttpConnection>(server->port()));
      std::latch ready(kWriters);
      std::vector<std::jthread> writers;
      for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
          const std::string request = test_support::FormatRequest(
              "POST", route().write, route().record(kDate, "writer " + std::to_string(i)),
              {{"If-Match", tag}});
          // The connections are open and the request is built before this point, so the writers
          // are released together and their requests overlap as closely as possible.
          ready.arrive_and_wait();
          if (!connections[i]->SendRaw(request)) return;
          if (auto reply = connections[i]->ReadResponse()) replies[i] = std::move(*reply);
        });
      }
    }
    int stored = -1;
    int refused = 0;
    for (int i = 0; i < kWriters; ++i) {
      if (replies[i].status == 200) {
        EXPECT_EQ(stored, -1) << "writers " << stored << " and " << i << " were both stored";
        stored = i;
      } else {
        EXPECT_EQ(replies[i].status, 412) << i << ": " << replies[i].body;
        refused += replies[i].status == 412;
      }
    }
    // Has to stop the test, since stored is used as an index below and -1 would reach outside the
    // vector.
    ASSERT_NE(stored, -1) << "no writer was stored";
    EXPECT_EQ(refused, kWriters - 1);
    const HttpResponse now = Get();
    // The closing quote keeps "writer 1" from being found in "writer 12".
    EXPECT_NE(now.body.find("writer " + std::to_string(stored) + "\""), std::string::npos)
        << now.body;
    EXPECT_EQ(TagOf(now), TagOf(replies[stored]));
    for (const HttpResponse& reply : replies) {
      if (reply.status == 412) {
        EXPECT_EQ(TagOf(reply), TagOf(now)) << "the tag of what was stored";
      }
    }
    EXPECT_EQ(RowsOf(kDate), "1");
  }
}

INSTANTIATE_TEST_SUITE_P(VersionedRecords, ConditionalTest, testing::ValuesIn(Setups()),
                         [](const testing::TestParamInfo<Setup>& info) {
                           std::string name = info.param.route->name;
                           // gtest allows no spaces in the name of a test, so "day plan" becomes
                           // dayplan, or dayplanBehindAPooler with the pooler.
                           std::erase(name, ' ');
                           return name + (info.param.pooled ? "BehindAPooler" : "");
                         });

using ConditionalTrackingTest = test_support::ServerTest;

// Without If-Match, concurrent writes of one date are all stored, as before there were
// tags: the values of other types than a write's stay.
TEST_F(ConditionalTrackingTest, ConcurrentWritesWithoutIfMatchAreAllStored) {
  constexpr int kWriters = 16;
  std::vector<int> statuses(kWriters);
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        // Each writer has a type of its own, so no write replaces another's value and a lost one
        // shows as a missing row.
        const std::string type = "type " + std::to_string(i);
        statuses[i] = Call("POST", "/api/v1/tracking/entry",
                           R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":")" + type +
                               R"(","value":"v"}]})")
                          .status;
      });
    }
  }
  EXPECT_EQ(statuses, std::vector<int>(kWriters, 200));
  // One row for each writer. The number is written out and has to follow kWriters.
  EXPECT_EQ(db.query("SELECT count(*) FROM tracking_items"), (test_support::Rows{{"16"}}));
}

TEST_F(ConditionalTrackingTest, PagesOfAnotherOriginMaySendAndReadTheTags) {
  const Headers origin = {{"Origin", "http://planner.test"}};
  Headers preflight = origin;
  // A browser sends such a preflight before a POST with JSON or these conditional headers, and
  // holds the POST back unless the answer allows them.
  preflight.push_back({"Access-Control-Request-Method", "POST"});
  preflight.push_back({"Access-Control-Request-Headers", "content-type, if-match, if-none-match"});
  HttpResponse allowed = Call("OPTIONS", "/api/v1/journal/entry/", "", preflight);
  EXPECT_EQ(allowed.status, 200);
  ASSERT_NE(allowed.header("Access-Control-Allow-Headers"), nullptr);
  EXPECT_EQ(*allowed.header("Access-Control-Allow-Headers"), "Content-Type,If-Match,If-None-Match");

  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    HttpResponse reply = std::string(method) == "GET"
                             ? Call("GET", "/api/v1/journal/entry/2024-02-05", "", origin)
                             : Call("POST", "/api/v1/journal/entry/",
                                    R"({"date":"2024-02-05","journal":"x"})", origin);
    EXPECT_EQ(reply.status, 200);
    ASSERT_NE(reply.header("Access-Control-Expose-Headers"), nullptr);
    // Browsers hide ETag from scripts of another origin unless this header names it, so without it
    // a page could not learn the tag it has to send back.
    EXPECT_NE(reply.header("Access-Control-Expose-Headers")->find("ETag"), std::string::npos);
    EXPECT_NE(reply.header("ETag"), nullptr);
  }
}

}  // namespace
