/*
 * Sends requests to the tracking routes of a running server and checks the answers, the stored
 * rows and, for some failures, the log. Requests go over HTTP, while seeding and checking go
 * straight to the database through db, so a write is judged by its rows and a read by rows it did
 * not write itself. The rule behind the expectations is that a value belongs to midnight UTC of
 * its entry's date, with one value per type on a day. Tests that loop over cases share one
 * database, so they clear the table or compare it with a snapshot. The time zone must be set
 * before the server starts, and the database stopped before the outage requests.
 */
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::Contains;
using test_support::HttpResponse;
using test_support::IsJsonText;
using test_support::Rows;

// The whole body of a successful write: the JSON null with the newline that ends these answers.
constexpr const char* kNull = "null\n";
constexpr const char* kEntryPath = "/api/v1/tracking/entry";
// Ends in a slash because the date is appended to it as it stands.
constexpr const char* kReadPath = "/api/v1/tracking/entry/";
constexpr const char* kCategoriesPath = "/api/v1/tracking/categories";

// True when the answer holds exactly these objects, in any order: the database
// is asked for no order.
::testing::AssertionResult HoldsObjects(const std::string& body,
                                        const std::vector<std::string>& objects) {
  // A plain substring search, so an expected object must match the answer byte for byte, key order
  // and spacing included.
  for (const std::string& object : objects)
    if (body.find(object) == std::string::npos)
      return ::testing::AssertionFailure() << object << " missing from " << body;
  // Finding each object does not rule out extra ones, so the opening braces are counted: one per
  // object plus one for the enclosing object. Two expected objects need exactly three braces.
  // Braces inside string values would count too, so test data must not hold them there.
  auto count = static_cast<std::size_t>(std::count(body.begin(), body.end(), '{'));
  if (count != objects.size() + 1)
    return ::testing::AssertionFailure() << count - 1 << " objects in " << body;
  return ::testing::AssertionSuccess();
}

class TrackingTest : public test_support::ServerTest {
 protected:
  HttpResponse Write(const std::string& body) { return Call("POST", kEntryPath, body); }
  // The date goes into the path unescaped, which lets a test send malformed dates exactly as
  // written.
  HttpResponse Read(const std::string& date) { return Call("GET", kReadPath + date); }

  // Every stored value as "instant type=value", in that order; the instant in UTC.
  std::string Stored() const {
    std::string out;
    // The conversion to UTC keeps the text independent of the session's time zone, and the
    // ordering makes it comparable as one string. Each row ends in "; ", the last one too, and an
    // empty table gives an empty string. A null column shows as "?".
    for (const auto& row :
         db.query("SELECT to_char(date AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), type, value "
                  "FROM tracking_items ORDER BY date, type"))
      out += row.at(0).value_or("?") + " " + row.at(1).value_or("?") + "=" +
             row.at(2).value_or("?") + "; ";
    return out;
  }
};

// With no categories the key itself is left out, rather than sent with an empty list.
TEST_F(TrackingTest, EmptyCategoryTableListsAsEmptyObject) {
  HttpResponse reply = Call("GET", kCategoriesPath);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{}\n");
}

TEST_F(TrackingTest, CategoriesAreListedWithItemsOnlyWhenTheyDecode) {
  // Only Food, a non-empty array of strings, is expected to come back with its items. SQL NULL,
  // JSON null, an empty array, an object and an array with a number in it each leave the key out,
  // yet the category is still listed.
  db.exec(R"(INSERT INTO tracking_categories (name, type, items) VALUES
             ('Sleep', 'hours', NULL),
             ('Mood', 'scale', 'null'),
             ('Water', 'count', '[]'),
             ('Sport', 'choice', '{"a":"b"}'),
             ('Food', 'choice', '["veg","meat"]'),
             ('Tea', 'choice', '["green",1]'))");
  HttpResponse reply = Call("GET", kCategoriesPath);
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.starts_with("{\"categories\":[")) << reply.body;
  // Six objects mean seven opening braces, so Sport's stored object leaking into the answer would
  // be caught as an eighth.
  EXPECT_TRUE(
      HoldsObjects(reply.body, {
                                   R"({"type":"hours","name":"Sleep"})",
                                   R"({"type":"scale","name":"Mood"})",
                                   R"({"type":"count","name":"Water"})",
                                   R"({"type":"choice","name":"Sport"})",
                                   R"({"type":"choice","name":"Food","items":["veg","meat"]})",
                                   R"({"type":"choice","name":"Tea"})",
                               }));
}

TEST_F(TrackingTest, WrittenValuesAreStoredUnderTheEntryDate) {
  // The first item's own date differs from the entry's on purpose, to show which of the two
  // decides where the value is stored.
  HttpResponse written =
      Write(R"({"date":"2024-02-05","items":[{"date":"2023-01-01","type":"mood","value":"good"},)"
            R"({"date":"2024-02-05","type":"sleep","value":"7h"}]})");
  EXPECT_EQ(written.status, 200);
  EXPECT_EQ(written.body, kNull);
  EXPECT_EQ(Stored(), "2024-02-05 00:00:00 mood=good; 2024-02-05 00:00:00 sleep=7h; ");

  HttpResponse read = Read("2024-02-05");
  EXPECT_EQ(read.status, 200);
  EXPECT_TRUE(read.body.starts_with(R"({"date":"2024-02-05","items":[)")) << read.body;
  EXPECT_TRUE(HoldsObjects(read.body, {R"({"date":"2024-02-05","type":"mood","value":"good"})",
                                       R"({"date":"2024-02-05","type":"sleep","value":"7h"})"}));
  // The item's own date has gained nothing, and a day without values answers 200 with an empty
  // list, not an error.
  EXPECT_EQ(Read("2023-01-01").body, R"({"date":"2023-01-01","items":[]})"
                                     "\n");
}

TEST_F(TrackingTest, WriteReplacesItsTypesAndKeepsTheOthers) {
  ASSERT_EQ(
      Write(R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"mood","value":"good"},)"
            R"({"date":"2024-02-05","type":"sleep","value":"7h"}]})")
          .status,
      200);
  ASSERT_EQ(
      Write(R"({"date":"2024-02-06","items":[{"date":"2024-02-06","type":"mood","value":"calm"}]})")
          .status,
      200);
  // Writes mood again for the 5th alone. Its old value must go, while sleep on the same day and
  // mood on the 6th must stay, so replacement goes by day and type together.
  ASSERT_EQ(
      Write(R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"mood","value":"bad"}]})")
          .status,
      200);
  EXPECT_EQ(Stored(),
            "2024-02-05 00:00:00 mood=bad; 2024-02-05 00:00:00 sleep=7h; "
            "2024-02-06 00:00:00 mood=calm; ");
  // A type the day does not have yet is added beside the others.
  ASSERT_EQ(
      Write(R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"water","value":"2l"}]})")
          .status,
      200);
  EXPECT_TRUE(HoldsObjects(Read("2024-02-05").body,
                           {R"({"date":"2024-02-05","type":"mood","value":"bad"})",
                            R"({"date":"2024-02-05","type":"sleep","value":"7h"})",
                            R"({"date":"2024-02-05","type":"water","value":"2l"})"}));
}

TEST_F(TrackingTest, EmptyItemListStoresAndRemovesNothing) {
  // The seeded row shows that an empty list is accepted without being taken as a request to clear
  // the day.
  db.exec("INSERT INTO tracking_items VALUES ('2024-02-05 00:00:00+00', 'mood', 'good')");
  HttpResponse written = Write(R"({"date":"2024-02-05","items":[]})");
  EXPECT_EQ(written.status, 200);
  EXPECT_EQ(written.body, kNull);
  EXPECT_EQ(Stored(), "2024-02-05 00:00:00 mood=good; ");
}

TEST_F(TrackingTest, TwoValuesOfOneTypeInOneWriteStoreNeither) {
  // Set up before the request so that the messages logged while it is answered are there to check.
  test_support::LogCapture log;
  // Sleep is valid by itself and comes first, so an empty table afterwards shows that the entry is
  // refused as a whole and not item by item.
  HttpResponse written =
      Write(R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"sleep","value":"7h"},)"
            R"({"date":"2024-02-05","type":"mood","value":"good"},)"
            R"({"date":"2024-02-05","type":"mood","value":"bad"}]})");
  EXPECT_EQ(written.status, 400);
  // The reply is a JSON string, so the quotes around the type arrive escaped with a backslash.
  EXPECT_EQ(written.body, "\"the entry holds more than one value of type \\\"mood\\\"\"\n");
  EXPECT_EQ(Stored(), "");
  // Refused before the database is asked.
  EXPECT_FALSE(Contains(log.messages(), "Error writing tracking items to database."));
}

struct ReadCase {
  const char* name;
  // One or more SQL tuples in the column order date, type, value; an empty text inserts nothing.
  const char* seed;  // rows put in by hand
  const char* date;  // path text
  int status;
  const char* reply;  // null: a JSON string naming the date
};

TEST_F(TrackingTest, ReadFindsTheValuesOfExactlyThatDay) {
  // A read matches the instant of midnight UTC, not a range of 24 hours. A value at 01:00 on the
  // 5th is therefore not found, nor is one at midnight in zone +01, which is 23:00 UTC on the 4th.
  // The last three dates must be refused, not normalised to a nearby valid day.
  const ReadCase cases[] = {
      {"no values", "", "2024-02-05", 200, "{\"date\":\"2024-02-05\",\"items\":[]}\n"},
      {"value at midnight UTC", "('2024-02-05 00:00:00+00', 'mood', 'good')", "2024-02-05", 200,
       "{\"date\":\"2024-02-05\",\"items\":[{\"date\":\"2024-02-05\",\"type\":\"mood\","
       "\"value\":\"good\"}]}\n"},
      {"value later that day", "('2024-02-05 01:00:00+00', 'mood', 'good')", "2024-02-05", 200,
       "{\"date\":\"2024-02-05\",\"items\":[]}\n"},
      {"value of the evening before", "('2024-02-04 23:00:00+00', 'mood', 'good')", "2024-02-05",
       200, "{\"date\":\"2024-02-05\",\"items\":[]}\n"},
      {"midnight of another zone", "('2024-02-05 00:00:00+01', 'mood', 'good')", "2024-02-05", 200,
       "{\"date\":\"2024-02-05\",\"items\":[]}\n"},
      {"value of the next day", "('2024-02-06 00:00:00+00', 'mood', 'good')", "2024-02-05", 200,
       "{\"date\":\"2024-02-05\",\"items\":[]}\n"},
      {"single-digit month and day", "", "2024-2-5", 400, nullptr},
      {"day that does not exist", "", "2024-02-30", 400, nullptr},
      {"date with a time", "", "2024-02-05T00:00", 400, nullptr},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so a row left by an earlier case could turn up in a later
    // answer.
    db.exec("TRUNCATE tracking_items");
    // An INSERT with nothing after VALUES is a syntax error, so cases without a seed skip it.
    if (*c.seed != '\0') db.exec(std::string("INSERT INTO tracking_items VALUES ") + c.seed);
    // A new capture for each case, so that a message from an earlier one cannot satisfy this
    // check.
    test_support::LogCapture log;
    HttpResponse reply = Read(c.date);
    EXPECT_EQ(reply.status, c.status);
    if (c.reply != nullptr) {
      EXPECT_EQ(reply.body, c.reply);
    } else {
      EXPECT_TRUE(IsJsonText(reply)) << reply.body;
      EXPECT_NE(reply.body.find(c.date), std::string::npos) << reply.body;
      EXPECT_TRUE(
          Contains(log.messages(), std::string("[ERROR] Could not parse date string ") + c.date));
    }
  }
}

TEST_F(TrackingTest, RefusedWriteStoresNothing) {
  // Builds the full reply for a missing field, JSON quotes and newline included: required("items")
  // gives "required field 'items' is zero value." in double quotes.
  auto required = [](const std::string& key) {
    return "\"required field '" + key + "' is zero value.\"\n";
  };
  // These strings are named locals because the table takes c_str() pointers into them, which stay
  // valid only as long as the strings live.
  const std::string items = required("items");
  const std::string value = required("value");
  const std::string type = required("type");
  const std::string date = required("date");
  // A required field that is absent, null or empty gives 422 and is named in the reply. Unknown
  // keys, a wrong JSON type, unparsable dates and repeated types give 400. An empty item list is
  // not a missing one: in the case with the empty entry date, it is the date that is reported.
  const test_support::RefusalCase cases[] = {
      {"no items", R"({"date":"2024-02-05"})", 422, items.c_str(), nullptr},
      {"null items", R"({"date":"2024-02-05","items":null})", 422, items.c_str(), nullptr},
      {"empty value",
       R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"mood","value":""}]})", 422,
       value.c_str(), nullptr},
      {"second item without type",
       R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"a","value":"1"},)"
       R"({"date":"2024-02-05","value":"2"}]})",
       422, type.c_str(), nullptr},
      {"empty entry date", R"({"date":"","items":[]})", 422, date.c_str(), nullptr},
      {"item without date", R"({"date":"2024-02-05","items":[{"type":"mood","value":"good"}]})",
       422, date.c_str(), nullptr},
      {"unknown entry key", R"({"date":"2024-02-05","items":[],"note":"x"})", 400,
       "\"json: unknown field \\\"note\\\"\"\n", nullptr},
      {"unknown item key",
       R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"a","value":"1","unit":"h"}]})",
       400, "\"json: unknown field \\\"unit\\\"\"\n", nullptr},
      {"value as a number",
       R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"a","value":1}]})", 400,
       nullptr, nullptr},
      {"entry date that does not parse",
       R"({"date":"05.02.2024","items":[{"date":"2024-02-05","type":"a","value":"1"}]})", 400,
       nullptr, "05.02.2024"},
      {"entry date with single digits",
       R"({"date":"2024-2-5","items":[{"date":"2024-02-05","type":"a","value":"1"}]})", 400,
       nullptr, "2024-2-5"},
      // A day holds one value per type: which of two would be kept is no one's to guess.
      {"two values of one type",
       R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"a","value":"1"},)"
       R"({"date":"2024-02-05","type":"a","value":"2"}]})",
       400, "\"the entry holds more than one value of type \\\"a\\\"\"\n", nullptr},
      {"the same value twice",
       R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"mood","value":"1"},)"
       R"({"date":"2024-02-05","type":"b","value":"2"},)"
       R"({"date":"2024-02-05","type":"mood","value":"1"}]})",
       400, "\"the entry holds more than one value of type \\\"mood\\\"\"\n", nullptr},
      {"one type under two item dates, stored under the entry's",
       R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"a","value":"1"},)"
       R"({"date":"2024-02-06","type":"a","value":"2"}]})",
       400, nullptr, "\\\"a\\\""},
  };
  // The fallback day is seeded too: a bad date must not land there.
  db.exec(R"(INSERT INTO tracking_items VALUES ('1970-01-01 00:00:00+00', 'a', 'old'),
             ('2024-02-05 00:00:00+00', 'a', 'keep'))");
  // Type a on 2024-02-05 is seeded because many cases write that very day and type, so a refused
  // write that had already deleted or replaced the row would show up here.
  const std::string before = Stored();
  for (const test_support::RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = Write(c.body);
    ExpectRefusal(reply, c);
    EXPECT_EQ(Stored(), before);
  }
}

// Types are told apart as the database tells them: exactly, letter case included.
TEST_F(TrackingTest, TypesThatDifferOnlyInLetterCaseAreTwo) {
  // The check for repeated types must not fold case, or this write would be refused with 400.
  HttpResponse reply =
      Write(R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"Mood","value":"1"},)"
            R"({"date":"2024-02-05","type":"mood","value":"2"}]})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  // Mood is expected before mood, an order that comes from the collation Stored sorts types by.
  EXPECT_EQ(Stored(), "2024-02-05 00:00:00 Mood=1; 2024-02-05 00:00:00 mood=2; ");
}

struct OrderCase {
  const char* name;
  // Used by the even-numbered writers, and second by the odd-numbered ones.
  std::vector<int> first;  // the types of the first writer, in its order
  std::vector<int> second;
};

// Writes of the same day and types that run at the same time, each listing the types in
// an order of its own: each is taken whole, none fails, and the last one's values remain.
TEST_F(TrackingTest, ConcurrentWritesOfOneDayInAnyOrderAllSucceed) {
  // Transactions that lock the same rows in different orders can deadlock, and PostgreSQL then
  // aborts one of them. Many types per write lengthen the time in which two writers can overlap.
  constexpr int kTypes = 100;
  std::vector<int> ascending(kTypes);
  for (int i = 0; i < kTypes; ++i) ascending[i] = i;
  const std::vector<int> descending(ascending.rbegin(), ascending.rend());
  // The even types going up, then the odd ones going down: 0, 2, ... 98, 99, 97, ... 1. This needs
  // an even kTypes; with 101 the second loop would start at 100 and repeat even types, and the
  // write would be refused for its duplicates.
  std::vector<int> interleaved;
  for (int i = 0; i < kTypes; i += 2) interleaved.push_back(i);
  for (int i = kTypes - 1; i > 0; i -= 2) interleaved.push_back(i);
  const OrderCase cases[] = {
      {"opposite orders", ascending, descending},
      {"interleaved against descending", interleaved, descending},
  };
  // Gives every type in the entry the same value, so that a stored row tells which writer it came
  // from. Order {0, 1} with value "w3" yields t0=w3 and t1=w3.
  auto body = [](const std::vector<int>& order, const std::string& value) {
    std::string items;
    for (int type : order) {
      if (!items.empty()) items += ",";
      items += R"({"date":"2024-02-05","type":"t)" + std::to_string(type) + R"(","value":")" +
               value + R"("})";
    }
    return R"({"date":"2024-02-05","items":[)" + items + "]}";
  };
  // Writers of both orders at once, over and over: a single pair meets seldom.
  constexpr int kRounds = 30;
  constexpr int kWriters = 8;
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < kRounds; ++round) {
      // Sized beforehand so that each thread assigns only its own element and no lock is needed.
      std::vector<HttpResponse> replies(kWriters);
      {
        // The jthreads join when this inner block ends, so all replies are complete before they
        // are read below.
        std::vector<std::jthread> writers;
        for (int w = 0; w < kWriters; ++w) {
          // w is captured by value because the loop goes on changing it while the threads run.
          writers.emplace_back([&, w] {
            replies[w] = Write(body(w % 2 == 0 ? c.first : c.second, "w" + std::to_string(w)));
          });
        }
      }
      for (const HttpResponse& reply : replies)
        EXPECT_EQ(reply.status, 200) << "round " << round << ": " << reply.body;
      // One hundred rows with a single distinct value mean that one writer's entry survived whole.
      // A mix of two writers would give a distinct count of 2. The table is not emptied between
      // rounds, so later rounds replace existing rows instead of inserting new ones.
      EXPECT_EQ(db.query("SELECT count(*)::text, count(DISTINCT value)::text FROM tracking_items"),
                (Rows{{std::to_string(kTypes), "1"}}))
          << "round " << round;
    }
  }
}

// Runs a test with the process's time zone set before the server starts, and
// puts the old one back after.
class TrackingZoneTest
    : public test_support::BasicServerTest<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    // Copied into a string at once, since the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* tz = std::getenv("TZ")) saved = tz;
    setenv("TZ", GetParam(), 1);
    // Makes the C library take up the new TZ before the base class sets up the server.
    tzset();
    BasicServerTest::SetUp();
  }
  void TearDown() override {
    // The server goes first, so that it is not running while the environment changes under it.
    server.reset();
    // A TZ that was unset is removed again instead of being set to an empty text, which is a
    // different setting.
    if (saved) {
      setenv("TZ", saved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // Empty when TZ was not set before the test.
  std::optional<std::string> saved;
};

TEST_P(TrackingZoneTest, ItemDatesAreTheRequestedDay) {
  ASSERT_EQ(
      Call("POST", kEntryPath,
           R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"mood","value":"good"}]})")
          .status,
      200);
  // Put in by hand at midnight UTC, as a fixed mark to compare the server's own write with.
  db.exec("INSERT INTO tracking_items VALUES ('2024-02-05 00:00:00+00', 'sleep', '7h')");
  // Both rows must share one instant. Had the server taken midnight in its own zone, 14 hours east
  // would have stored 10:00 UTC on the 4th, and 12 hours west 12:00 UTC on the 5th.
  EXPECT_EQ(db.query("SELECT count(*) FROM tracking_items WHERE date = '2024-02-05 00:00:00+00'"),
            (Rows{{"2"}}));
  HttpResponse read = Call("GET", std::string(kReadPath) + "2024-02-05", {});
  EXPECT_EQ(read.status, 200);
  // Checks the way back too: midnight UTC on the 5th, formatted in the zone 12 hours west, would
  // read as the 4th.
  EXPECT_TRUE(HoldsObjects(read.body, {R"({"date":"2024-02-05","type":"mood","value":"good"})",
                                       R"({"date":"2024-02-05","type":"sleep","value":"7h"})"}));
}

// POSIX zone texts, which need no zone files: 14 hours east and 12 hours west of UTC.
INSTANTIATE_TEST_SUITE_P(FarEastAndWest, TrackingZoneTest, ::testing::Values("XST-14", "YST+12"));

using TrackingOutageTest = test_support::OutageServerTest;

TEST_F(TrackingOutageTest, EachRouteAnswers500WhileTheDatabaseIsDown) {
  // Only the database stops; the server must stay up and answer each request.
  cluster.stop();
  test_support::LogCapture log;
  HttpResponse categories = Call("GET", kCategoriesPath);
  HttpResponse read = Call("GET", std::string(kReadPath) + "2024-02-05");
  HttpResponse written =
      Call("POST", kEntryPath,
           R"({"date":"2024-02-05","items":[{"date":"2024-02-05","type":"mood","value":"good"}]})");
  for (const HttpResponse* reply : {&categories, &read, &written}) {
    EXPECT_EQ(reply->status, 500);
    EXPECT_TRUE(IsJsonText(*reply)) << reply->body;
  }
  // Read once after all three requests, as each route is expected to log a line of its own.
  std::vector<std::string> messages = log.messages();
  for (const char* line :
       {"Error getting tracking categories from database.",
        "Error getting tracking items from database.", "Error writing tracking items to database."})
    EXPECT_TRUE(Contains(messages, line)) << line;
}

}  // namespace
