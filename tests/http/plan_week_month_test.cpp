/*
 * Sends week and month plan requests to the HTTP server and compares status and reply text, mostly
 * exactly, with what PostgreSQL then holds. A week test saves through the route or inserts a row
 * with SQL, then reads it back through the route, the table or both, so reply and storage are
 * checked apart. The month routes are held to their 501 answer, with body checks coming first on a
 * save. The last test uses another fixture and stops the database before calling the same routes.
 */
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using test_support::HttpResponse;
using test_support::IsJsonText;
using test_support::Rows;

// Replies are compared byte for byte, so these texts carry the JSON quotes and the closing newline
// of the body.
constexpr const char* kNull = "null\n";
constexpr const char* kDateRequired = "\"required field 'date' is zero value.\"\n";
constexpr const char* kItemRequired = "\"required field 'item' is zero value.\"\n";
constexpr const char* kMonthReadAnswer = "\"GetPlanMonthForDate method not implemented\"\n";
constexpr const char* kMonthSaveAnswer = "\"SavePlanForMonth method not implemented\"\n";

// Pairs the two week routes with direct SQL views of plan_weeks, so a test can tell a wrong reply
// from a wrong row.
class PlanWeekMonthTest : public test_support::ServerTest {
 protected:
  // The body goes out as raw text, which lets a test send missing keys, wrong types or a bare
  // null.
  HttpResponse SaveWeek(const std::string& body) {
    return Call("POST", "/api/v1/plan/week/entry/", body);
  }
  HttpResponse ReadWeek(const std::string& date) {
    return Call("GET", "/api/v1/plan/week/entry/" + date);
  }

  // The items column of that date in PostgreSQL's own JSON text, "SQL NULL" or "no row".
  std::string StoredWeek(const std::string& date) const {
    // SQL NULL and JSON null would be easy to confuse: coalesce turns the first into "SQL NULL",
    // while the second prints as "null".
    Rows rows = db.query(
        "SELECT coalesce(items::text, 'SQL NULL') FROM plan_weeks WHERE date = $1::date", {date});
    return rows.empty() ? "no row" : rows.at(0).at(0).value_or("?");
  }
  // A round trip through jsonb gives PostgreSQL's own key order and spacing, so
  // {"item":"cook","numDone":2} becomes {"item": "cook", "numDone": 2} and can be compared with
  // the column as text.
  std::string Canonical(const std::string& json) const {
    return db.query("SELECT $1::jsonb::text", {json}).at(0).at(0).value_or("?");
  }
  // Puts the whole table into one string. The order by date is what makes a snapshot taken before
  // a request comparable with one taken after it.
  std::string AllWeeks() const {
    std::string out;
    for (const auto& row : db.query(
             "SELECT date::text, coalesce(items::text, 'SQL NULL') FROM plan_weeks ORDER BY date"))
      out += row.at(0).value_or("?") + " " + row.at(1).value_or("?") + "; ";
    return out;
  }
};

TEST_F(PlanWeekMonthTest, WeekItemsRoundTripWithTheirCounts) {
  // "run" stands first and last: equal names must stay two entries, in the order sent. "edges"
  // holds both ends of the signed 32-bit range, and "ahead" shows that a negative count is
  // accepted.
  HttpResponse saved = SaveWeek(R"({"date":"2024-02-05","items":[)"
                                R"({"item":"run","numTodo":3,"numDone":1},)"
                                R"({"item":"read"},)"
                                R"({"item":"swim","numTodo":2,"numDone":0},)"
                                R"({"item":"cook","numTodo":0,"numDone":2},)"
                                R"({"item":"ahead","numTodo":-2,"numDone":5},)"
                                R"({"item":"edges","numTodo":2147483647,"numDone":-2147483648},)"
                                R"({"item":"nulls","numTodo":null,"numDone":null},)"
                                R"({"item":"run"}]})");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, kNull);

  // A null count ends up like one left out: "nulls" keeps its item alone. "swim" was sent with 2
  // and 0 and keeps just numTodo, while -2 stays because it is not zero.
  const std::string items = R"([{"item":"run","numTodo":3,"numDone":1},{"item":"read"},)"
                            R"({"item":"swim","numTodo":2},{"item":"cook","numDone":2},)"
                            R"({"item":"ahead","numTodo":-2,"numDone":5},)"
                            R"({"item":"edges","numTodo":2147483647,"numDone":-2147483648},)"
                            R"({"item":"nulls"},{"item":"run"}])";
  // Counts of 0 are left out in the column as in the answer.
  EXPECT_EQ(StoredWeek("2024-02-05"), Canonical(items));
  HttpResponse read = ReadWeek("2024-02-05");
  EXPECT_EQ(read.status, 200);
  // Unlike the column, the reply is not canonicalised, so its key order counts: date before items,
  // and item, numTodo, numDone within an entry.
  EXPECT_EQ(read.body, R"({"date":"2024-02-05","items":)" + items + "}\n");
}

struct WeekListCase {
  const char* name;
  const char* body;
  // JSON text, put through Canonical before the comparison; "null" here is a JSON null in the
  // column, not SQL NULL.
  const char* stored;
};

// The column keeps the difference between no list (null) and an empty one ([]), but the reply
// leaves the items key out for both.
TEST_F(PlanWeekMonthTest, WeekWithoutItemsReadsAsTheDateAlone) {
  const WeekListCase cases[] = {
      {"items left out", R"({"date":"2024-02-05"})", "null"},
      {"items null", R"({"date":"2024-02-05","items":null})", "null"},
      {"items empty", R"({"date":"2024-02-05","items":[]})", "[]"},
  };
  for (const WeekListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round first stores an item, so a save without items has something to clear. If it left
    // the old list in place, "old" would show up in the column and in the reply.
    ASSERT_EQ(SaveWeek(R"({"date":"2024-02-05","items":[{"item":"old"}]})").status, 200);
    HttpResponse saved = SaveWeek(c.body);
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, kNull);
    EXPECT_EQ(StoredWeek("2024-02-05"), Canonical(c.stored));
    EXPECT_EQ(ReadWeek("2024-02-05").body, "{\"date\":\"2024-02-05\"}\n");
  }
}

// The first date goes from a, b, c to z alone, which shows that a save replaces the list and does
// not merge into it.
TEST_F(PlanWeekMonthTest, WeekSaveReplacesAllItemsOfItsDateOnly) {
  ASSERT_EQ(
      SaveWeek(R"({"date":"2024-02-05","items":[{"item":"a"},{"item":"b"},{"item":"c"}]})").status,
      200);
  ASSERT_EQ(SaveWeek(R"({"date":"2024-02-06","items":[{"item":"next"}]})").status, 200);
  ASSERT_EQ(SaveWeek(R"({"date":"2024-02-05","items":[{"item":"z","numDone":4}]})").status, 200);
  EXPECT_EQ(ReadWeek("2024-02-05").body,
            R"({"date":"2024-02-05","items":[{"item":"z","numDone":4}]})"
            "\n");
  EXPECT_EQ(ReadWeek("2024-02-06").body, R"({"date":"2024-02-06","items":[{"item":"next"}]})"
                                         "\n");
  // Three saves on two dates leave two rows: the second save for 2024-02-05 reused its row. The
  // figure also relies on the table being empty when the test starts.
  EXPECT_EQ(db.query("SELECT count(*) FROM plan_weeks"), (Rows{{"2"}}));
}

TEST_F(PlanWeekMonthTest, RefusedWeekSaveStoresNothing) {
  // 2147483648 and -2147483649 lie one step outside the 32-bit range. 1e2 equals 100, yet the
  // exponent form is refused. With both date and item empty the answer names the date, so that
  // check comes first. One empty item among three refuses the whole save, including the good
  // entries around it.
  const test_support::RefusalCase cases[] = {
      {"count beyond 32 bits",
       R"({"date":"2024-02-05","items":[{"item":"a","numTodo":2147483648}]})", 400, nullptr,
       nullptr},
      {"count below 32 bits",
       R"({"date":"2024-02-05","items":[{"item":"a","numDone":-2147483649}]})", 400, nullptr,
       nullptr},
      {"fraction", R"({"date":"2024-02-05","items":[{"item":"a","numTodo":1.5}]})", 400, nullptr,
       nullptr},
      {"exponent", R"({"date":"2024-02-05","items":[{"item":"a","numDone":1e2}]})", 400, nullptr,
       nullptr},
      {"count as text", R"({"date":"2024-02-05","items":[{"item":"a","numTodo":"3"}]})", 400,
       nullptr, nullptr},
      {"unknown item key", R"({"date":"2024-02-05","items":[{"item":"a","note":"x"}]})", 400,
       "\"json: unknown field \\\"note\\\"\"\n", nullptr},
      {"unknown plan key", R"({"date":"2024-02-05","items":[],"week":2})", 400,
       "\"json: unknown field \\\"week\\\"\"\n", nullptr},
      {"items as an object", R"({"date":"2024-02-05","items":{"item":"a"}})", 400, nullptr,
       nullptr},
      {"item text as a number", R"({"date":"2024-02-05","items":[{"item":7}]})", 400, nullptr,
       nullptr},
      {"empty date and empty item", R"({"date":"","items":[{"item":""}]})", 422, kDateRequired,
       nullptr},
      {"no date", R"({"items":[{"item":"a"}]})", 422, kDateRequired, nullptr},
      {"null body", "null", 422, kDateRequired, nullptr},
      {"second of three items empty",
       R"({"date":"2024-02-05","items":[{"item":"a"},{"item":""},{"item":"c"}]})", 422,
       kItemRequired, nullptr},
      {"item null", R"({"date":"2024-02-05","items":[{"item":null,"numTodo":1}]})", 422,
       kItemRequired, nullptr},
      {"item left out", R"({"date":"2024-02-05","items":[{"numTodo":1,"numDone":1}]})", 422,
       kItemRequired, nullptr},
      {"date that does not parse", R"({"date":"2024-13-01","items":[{"item":"a"}]})", 400, nullptr,
       "2024-13-01"},
  };
  // The fallback day is seeded too: a bad date must not land there.
  db.exec(R"(INSERT INTO plan_weeks (date, items) VALUES ('1970-01-01', '[{"item":"old"}]'),
             ('2024-02-05', '[{"item":"keep","numTodo":1}]'))");
  // Taken after seeding and before the first request. The row on 2024-02-05 shares its date with
  // most cases, so a refused save that still wrote would change this text.
  const std::string before = AllWeeks();
  for (const test_support::RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = SaveWeek(c.body);
    ExpectRefusal(reply, c);
    // Checked in each round, so the trace names the case that changed the table.
    EXPECT_EQ(AllWeeks(), before);
  }
}

struct ReadCase {
  const char* date;
  int status;
  const char* reply;  // null: a JSON string naming the date
};

// A valid date without a row is no error: it gets 200 and the date alone. 2024-02-30 has the right
// shape but is no calendar day, and 2024-2-5 lacks the leading zeros; both get 400.
TEST_F(PlanWeekMonthTest, WeekReadAnswersByPathDate) {
  const ReadCase cases[] = {
      {"2024-02-06", 200, "{\"date\":\"2024-02-06\"}\n"},
      {"2024-02-30", 400, nullptr},
      {"2024-2-5", 400, nullptr},
  };
  // The row sits one day before the date that is read, so a lookup that missed the date condition
  // would return "x".
  db.exec(R"(INSERT INTO plan_weeks (date, items) VALUES ('2024-02-05', '[{"item":"x"}]'))");
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.date);
    HttpResponse reply = ReadWeek(c.date);
    EXPECT_EQ(reply.status, c.status);
    if (c.reply != nullptr) {
      EXPECT_EQ(reply.body, c.reply);
    } else {
      EXPECT_TRUE(IsJsonText(reply)) << reply.body;
      // Only the presence of the date is required; the rest of the wording is left open.
      EXPECT_NE(reply.body.find(c.date), std::string::npos) << reply.body;
    }
  }
}

struct ColumnCase {
  const char* name;
  const char* column;  // SQL for the items column
  const char* reply;
};

// Rows are written with SQL to get past the checks of the save route. One bad entry costs the
// whole list: with "a" followed by an item of 1, not even "a" is returned, and the status stays
// 200. An unknown key is skipped here, though a save with one is refused.
TEST_F(PlanWeekMonthTest, WeekColumnThatDoesNotDecodeIsDroppedWhole) {
  constexpr const char* kDateAlone = "{\"date\":\"2024-02-05\"}\n";
  const ColumnCase cases[] = {
      {"SQL NULL", "NULL", kDateAlone},
      {"JSON null", "'null'", kDateAlone},
      {"object", R"('{"item":"a"}')", kDateAlone},
      {"array of strings", R"('["a"]')", kDateAlone},
      {"item text as a number", R"('[{"item":"a"},{"item":1}]')", kDateAlone},
      {"fraction count", R"('[{"item":"a","numTodo":1.5}]')", kDateAlone},
      {"count beyond 32 bits", R"('[{"item":"a","numDone":2147483648}]')", kDateAlone},
      {"count as text", R"('[{"item":"a","numTodo":"1"}]')", kDateAlone},
      {"other keys passed over", R"('[{"item":"a","numTodo":2,"note":"x"}]')",
       "{\"date\":\"2024-02-05\",\"items\":[{\"item\":\"a\",\"numTodo\":2}]}\n"},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same date, so the row of the case before has to go first.
    db.exec("TRUNCATE plan_weeks");
    // The column text is joined into the statement and not bound as a parameter, because NULL
    // without quotes must be read as SQL and not as a string.
    db.exec(std::string("INSERT INTO plan_weeks (date, items) VALUES ('2024-02-05', ") + c.column +
            ")");
    HttpResponse reply = ReadWeek("2024-02-05");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.reply);
  }
}

// The month routes are not implemented: whatever the date text, nothing is parsed or stored.
TEST_F(PlanWeekMonthTest, MonthReadAnswers501ForAnyDateText) {
  // The week route refuses 2024-02-30 with 400; here it gets the same 501 as a valid date.
  for (const char* date : {"2024-02-01", "2024-02-30", "2024-2-1", "not-a-date", "%20"}) {
    SCOPED_TRACE(date);
    HttpResponse reply = Call("GET", std::string("/api/v1/plan/month/entry/") + date);
    EXPECT_EQ(reply.status, 501);
    EXPECT_EQ(reply.body, kMonthReadAnswer);
  }
}

// Decoding comes first (400 for an unknown key or a wrong type), then the required date (422),
// then 501. "February" gets as far as 501 because the date only has to be non-empty. Items are
// plain strings here, not objects as in a week plan.
TEST_F(PlanWeekMonthTest, MonthSaveChecksItsBodyThenAnswers501) {
  const test_support::RefusalCase cases[] = {
      {"valid plan", R"({"date":"2024-02-01","items":["a","b"]})", 501, kMonthSaveAnswer, nullptr},
      {"date that does not parse", R"({"date":"February","items":["a"]})", 501, kMonthSaveAnswer,
       nullptr},
      {"no items", R"({"date":"2024-02-01"})", 501, kMonthSaveAnswer, nullptr},
      {"no date", R"({"items":["a"]})", 422, kDateRequired, nullptr},
      {"empty date", R"({"date":"","items":["a"]})", 422, kDateRequired, nullptr},
      {"null body", "null", 422, kDateRequired, nullptr},
      {"unknown key", R"({"date":"2024-02-01","month":2})", 400,
       "\"json: unknown field \\\"month\\\"\"\n", nullptr},
      {"number in the list", R"({"date":"2024-02-01","items":[1]})", 400, nullptr, nullptr},
  };
  for (const test_support::RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = Call("POST", "/api/v1/plan/month/entry/", c.body);
    ExpectRefusal(reply, c);
  }
  EXPECT_EQ(db.query("SELECT count(*) FROM plan_months"), (Rows{{"0"}}));
}

using PlanWeekOutageTest = test_support::OutageServerTest;

TEST_F(PlanWeekOutageTest, WeekRoutesAnswer500WhileTheDatabaseIsDown) {
  // Stopped before the first request, so both the save and the read run without a database.
  cluster.stop();
  // Has to exist before the save, whose error line is looked for below.
  test_support::LogCapture log;
  HttpResponse saved =
      Call("POST", "/api/v1/plan/week/entry/", R"({"date":"2024-02-05","items":[{"item":"a"}]})");
  EXPECT_EQ(saved.status, 500);
  EXPECT_TRUE(IsJsonText(saved)) << saved.body;
  HttpResponse read = Call("GET", "/api/v1/plan/week/entry/2024-02-05");
  EXPECT_EQ(read.status, 500);
  EXPECT_TRUE(IsJsonText(read)) << read.body;
  std::vector<std::string> messages = log.messages();
  // The message must match in full but may stand among others, since the failed read can log too.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Error writing plan week to database."),
            messages.end());
  // The month routes never reach the store.
  EXPECT_EQ(Call("GET", "/api/v1/plan/month/entry/2024-02-01").status, 501);
}

}  // namespace
