/*
 * Checks the day plan endpoints by saving and reading plans over HTTP and looking at the plan_days
 * rows behind them. Stored and Canonical bring column and expected value into PostgreSQL's own
 * JSON text before they are compared, while replies are mostly compared byte for byte. Some tests
 * insert rows by SQL instead, to get contents a save would refuse or to have rows that a bad
 * request must not touch. The outage test uses a separate fixture, whose database it can stop and
 * start.
 */
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using test_support::Contains;
using test_support::HttpResponse;
using test_support::IsJsonText;
using test_support::Rows;

constexpr const char* kNull = "null\n";
constexpr const char* kDateRequired = "\"required field 'date' is zero value.\"\n";
// Each name serves as JSON key and as SQL column. The order matters too: the expected answers are
// put together in this order and compared as text, so it must match the order in which the server
// writes its keys.
constexpr const char* kListColumns[] = {"morning", "midday",   "afternoon",
                                        "evening", "pleasant", "reminders"};

class PlanDayTest : public test_support::ServerTest {
 protected:
  HttpResponse Save(const std::string& body) {
    return Call("POST", "/api/v1/plan/day/entry/", body);
  }
  HttpResponse Read(const std::string& date) {
    return Call("GET", "/api/v1/plan/day/entry/" + date);
  }

  // The column of the row of that date in PostgreSQL's own JSON text, "SQL NULL"
  // or "no row", so that stored forms compare whatever the spelling sent.
  std::string Stored(const std::string& column, const std::string& date) const {
    // A column name cannot be a query parameter, so it is joined into the SQL and must come from
    // the fixed names in these tests; the date is passed as $1. The coalesce keeps SQL NULL apart
    // from JSON null, whose text is "null".
    Rows rows = db.query(
        "SELECT coalesce(" + column + "::text, 'SQL NULL') FROM plan_days WHERE date = $1::date",
        {date});
    return rows.empty() ? "no row" : rows.at(0).at(0).value_or("?");
  }
  std::string Canonical(const std::string& json) const {
    // The cast to jsonb and back normalises spacing: ["x","y"] comes out as ["x", "y"], just as a
    // stored column does.
    return db.query("SELECT $1::jsonb::text", {json}).at(0).at(0).value_or("?");
  }
  // Every row as "date morning", in date order: enough to see that nothing changed.
  std::string AllRows() const {
    // Gives for example '2024-02-05 ["monday"]; ' for one row and an empty string for an empty
    // table. The other five lists are not shown, so a change in them alone would go unnoticed
    // here.
    std::string out;
    for (const auto& row :
         db.query("SELECT date::text, coalesce(morning::text, 'SQL NULL') FROM plan_days "
                  "ORDER BY date"))
      out += row.at(0).value_or("?") + " " + row.at(1).value_or("?") + "; ";
    return out;
  }
};

TEST_F(PlanDayTest, SavedPlanReadsBackWithListsInOrder) {
  // The repeated "run", the empty text and "b" before "a" would reveal any sorting, removal of
  // duplicates or dropping of blanks.
  const std::string plan =
      R"({"date":"2024-02-05","morning":["run","","run"],"midday":["lunch"],)"
      R"("afternoon":["b","a"],"evening":["<read> & rest"],"pleasant":["café"],)"
      R"("reminders":["call","pay","water"]})";
  HttpResponse saved = Save(plan);
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, kNull);

  HttpResponse read = Read("2024-02-05");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, R"({"date":"2024-02-05","morning":["run","","run"],"midday":["lunch"],)"
                       R"("afternoon":["b","a"],"evening":["\u003cread\u003e \u0026 rest"],)"
                       R"("pleasant":["café"],"reminders":["call","pay","water"]})"
                       "\n");
  EXPECT_EQ(Stored("morning", "2024-02-05"), Canonical(R"(["run","","run"])"));
  EXPECT_EQ(Stored("reminders", "2024-02-05"), Canonical(R"(["call","pay","water"])"));
}

struct ListFormCase {
  const char* name;
  // A null pointer and the text "null" are different cases: the first sends no key, the second
  // sends the key with a JSON null.
  const char* sent;      // the list's JSON in the body; null: the key is left out
  const char* stored;    // the column's JSON; never SQL NULL
  const char* answered;  // the list's JSON in the answer; null: the key is left out
};

// Each form of a list in each of the six columns, the other five holding a marker,
// so that a list landing in a neighbour's column shows too.
TEST_F(PlanDayTest, EachListIsStoredAndAnsweredByItsForm) {
  // The first three forms are answered alike, by leaving the key out, so just the stored column
  // tells an empty list, [], from an omitted or null one.
  const ListFormCase cases[] = {
      {"left out", nullptr, "null", nullptr},
      {"null", "null", "null", nullptr},
      {"empty", "[]", "[]", nullptr},
      {"filled", R"(["x","y"])", R"(["x","y"])", R"(["x","y"])"},
  };
  for (const ListFormCase& c : cases) {
    // Four forms in six columns make 24 rounds on the same date without clearing the table. Each
    // round therefore also relies on a save replacing what the round before had stored.
    for (const char* column : kListColumns) {
      SCOPED_TRACE(std::string(c.name) + " " + column);
      std::string body = R"({"date":"2024-02-05")";
      std::string answer = R"({"date":"2024-02-05")";
      for (const char* other : kListColumns) {
        // Wrapping one side in a string_view compares the text; two bare char pointers would
        // compare addresses.
        const bool self = std::string_view(other) == column;
        const char* value = self ? c.sent : R"(["marker"])";
        const char* shown = self ? c.answered : R"(["marker"])";
        // The date is always written first, so each list can bring its own leading comma. With
        // "empty" and midday the body holds "midday":[] between markers, while the answer goes
        // from morning straight to afternoon.
        if (value != nullptr) body += std::string(",\"") + other + "\":" + value;
        if (shown != nullptr) answer += std::string(",\"") + other + "\":" + shown;
      }
      ASSERT_EQ(Save(body + "}").status, 200);
      EXPECT_EQ(Stored(column, "2024-02-05"), Canonical(c.stored));
      EXPECT_EQ(Read("2024-02-05").body, answer + "}\n");
    }
  }
}

TEST_F(PlanDayTest, LaterSaveReplacesTheWholePlan) {
  ASSERT_EQ(
      Save(R"({"date":"2024-02-05","morning":["a"],"evening":["b"],"reminders":["c"]})").status,
      200);
  ASSERT_EQ(Save(R"({"date":"2024-02-05","morning":["new"]})").status, 200);
  EXPECT_EQ(Read("2024-02-05").body, R"({"date":"2024-02-05","morning":["new"]})"
                                     "\n");
  // The lists missing from the second save become JSON null, not SQL NULL, which Stored would
  // report as "SQL NULL".
  EXPECT_EQ(Stored("evening", "2024-02-05"), "null");
  EXPECT_EQ(Stored("reminders", "2024-02-05"), "null");
  // One row for the date: the second save took the place of the first instead of being added
  // beside it.
  EXPECT_EQ(db.query("SELECT count(*) FROM plan_days"), (Rows{{"1"}}));
}

// Monday and Wednesday of one week are saved and the Tuesday between them is read as well, so
// plans grouped by week or taken from the nearest day would show.
TEST_F(PlanDayTest, DatesOfOneWeekAreSeparatePlans) {
  ASSERT_EQ(Save(R"({"date":"2024-02-05","morning":["monday"]})").status, 200);
  ASSERT_EQ(Save(R"({"date":"2024-02-07","morning":["wednesday"]})").status, 200);
  EXPECT_EQ(Read("2024-02-05").body, R"({"date":"2024-02-05","morning":["monday"]})"
                                     "\n");
  EXPECT_EQ(Read("2024-02-07").body, R"({"date":"2024-02-07","morning":["wednesday"]})"
                                     "\n");
  EXPECT_EQ(Read("2024-02-06").body, R"({"date":"2024-02-06"})"
                                     "\n");
  EXPECT_EQ(AllRows(), R"(2024-02-05 ["monday"]; 2024-02-07 ["wednesday"]; )");
}

struct ColumnCase {
  const char* name;
  // Pasted into the INSERT as it stands, so JSON needs its SQL quotes: NULL is a missing value,
  // 'null' is a JSON null.
  const char* column;  // SQL for the morning column
};

// A column that is not an array of strings is dropped whole and silently; the
// other lists of the row are answered as stored.
TEST_F(PlanDayTest, UndecodableColumnReadsAsAbsent) {
  // In the mixed array the valid "x" is not rescued: a single wrong element makes the whole list
  // disappear from the answer.
  const ColumnCase cases[] = {
      {"SQL NULL", "NULL"},
      {"JSON null", "'null'"},
      {"object", R"('{"a":["x"]}')"},
      {"string", R"('"x"')"},
      {"number", "'5'"},
      {"array of numbers", "'[1,2]'"},
      {"one element of another type", R"('["x",1]')"},
      {"nested array", R"('[["x"]]')"},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("TRUNCATE plan_days");
    // Written by SQL because the endpoint refuses such lists; a number among the texts is answered
    // 400 in the refusal test below. The other five columns hold different letters, so a mix-up
    // between them would show.
    db.exec(std::string("INSERT INTO plan_days (date, morning, midday, afternoon, evening, "
                        "pleasant, reminders) VALUES ('2024-02-05', ") +
            c.column + R"(, '["m"]', '["a"]', '["e"]', '["p"]', '["r"]'))");
    // Starts after the row is in place, so the count below covers the read alone. A complaint
    // about the column would make it two.
    test_support::LogCapture log;
    HttpResponse read = Read("2024-02-05");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, R"({"date":"2024-02-05","midday":["m"],"afternoon":["a"],)"
                         R"("evening":["e"],"pleasant":["p"],"reminders":["r"]})"
                         "\n");
    // The request line only.
    EXPECT_EQ(log.messages().size(), 1u);
  }
}

TEST_F(PlanDayTest, RefusedSaveChangesNothing) {
  // An empty or absent date is answered 422, a date that is present but malformed or impossible
  // 400. The last member is set just for that second group and repeats the date as sent.
  const test_support::RefusalCase cases[] = {
      {"empty date",
       R"({"date":"","morning":["x"],"midday":["x"],"afternoon":["x"],)"
       R"("evening":["x"],"pleasant":["x"],"reminders":["x"]})",
       422, kDateRequired, nullptr},
      {"null date", R"({"date":null,"morning":["x"]})", 422, kDateRequired, nullptr},
      {"no date", R"({"morning":["x"]})", 422, kDateRequired, nullptr},
      {"null body", "null", 422, kDateRequired, nullptr},
      {"empty body", "", 400, "\"EOF\"\n", nullptr},
      {"unknown key", R"({"date":"2024-02-05","morning":["x"],"color":"red"})", 400,
       "\"json: unknown field \\\"color\\\"\"\n", nullptr},
      {"number in a list", R"({"date":"2024-02-05","morning":["x",3]})", 400, nullptr, nullptr},
      {"text instead of a list", R"({"date":"2024-02-05","morning":"x"})", 400, nullptr, nullptr},
      {"date with single-digit month", R"({"date":"2024-2-05","morning":["x"]})", 400, nullptr,
       "2024-2-05"},
      {"date with a time", R"({"date":"2024-02-05T10:00","morning":["x"]})", 400, nullptr,
       "2024-02-05T10:00"},
      {"day-first date", R"({"date":"05.02.2024","morning":["x"]})", 400, nullptr, "05.02.2024"},
      {"day that does not exist", R"({"date":"2024-02-30","morning":["x"]})", 400, nullptr,
       "2024-02-30"},
  };
  // The fallback day is seeded too: a bad date must not land there.
  db.exec(R"(INSERT INTO plan_days (date, morning) VALUES ('1970-01-01', '["old"]'),
             ('2024-02-05', '["keep"]'))");
  // Taken after seeding and compared after each case. The bad dates carry the list ["x"], so
  // landing on either seeded day would replace "old" or "keep", and landing elsewhere would add a
  // row.
  const std::string before = AllRows();
  for (const test_support::RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = Save(c.body);
    ExpectRefusal(reply, c);
    EXPECT_EQ(AllRows(), before);
  }
}

struct ReadCase {
  const char* date;  // path text
  int status;
  const char* reply;  // null: a JSON string naming the date
};

TEST_F(PlanDayTest, ReadAnswersByPathDate) {
  // 29 February is accepted for 2024 and refused for 2023, so the calendar is checked and not just
  // the pattern. A valid day without a plan is a 200 with the date alone.
  const ReadCase cases[] = {
      {"2024-02-06", 200, "{\"date\":\"2024-02-06\"}\n"},
      {"2024-02-29", 200, "{\"date\":\"2024-02-29\"}\n"},
      {"2024-02-30", 400, nullptr},
      {"2023-02-29", 400, nullptr},
      {"2024-2-5", 400, nullptr},
      {"05.02.2024", 400, nullptr},
      {"2024-02-05T00:00", 400, nullptr},
  };
  db.exec(R"(INSERT INTO plan_days (date, morning) VALUES ('2024-02-05', '["other day"]'))");
  // The seeded 2024-02-05 is what a lenient parser would make of "2024-2-5" or "2024-02-05T00:00";
  // both must be refused instead of returning that plan.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.date);
    // A new capture for each date, so that an error line from an earlier case cannot satisfy the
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

using PlanDayOutageTest = test_support::OutageServerTest;

// Requests go through Call with full paths because Save and Read belong to the other fixture.
TEST_F(PlanDayOutageTest, SaveAndReadAnswer500WhileTheDatabaseIsDown) {
  ASSERT_EQ(
      Call("POST", "/api/v1/plan/day/entry/", R"({"date":"2024-02-05","morning":["a"]})").status,
      200);

  cluster.stop();
  {
    test_support::LogCapture log;
    HttpResponse saved =
        Call("POST", "/api/v1/plan/day/entry/", R"({"date":"2024-02-05","morning":["lost"]})");
    EXPECT_EQ(saved.status, 500);
    EXPECT_TRUE(IsJsonText(saved)) << saved.body;
    HttpResponse read = Call("GET", "/api/v1/plan/day/entry/2024-02-05");
    EXPECT_EQ(read.status, 500);
    EXPECT_TRUE(IsJsonText(read)) << read.body;
    EXPECT_TRUE(Contains(log.messages(), "Error writing plan day to database."));
  }

  cluster.start();
  // Comparing the whole body shows that the plan from before the stop survived and that the save
  // answered with 500 did not take effect later.
  EXPECT_EQ(Call("GET", "/api/v1/plan/day/entry/2024-02-05").body,
            R"({"date":"2024-02-05","morning":["a"]})"
            "\n");
}

}  // namespace
