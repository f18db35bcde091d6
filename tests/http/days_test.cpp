/*
 * Sends GET /api/v1/days requests to the server and compares the replies with rows seeded straight
 * into the database. SetUp puts filled and empty rows into three tables, so each test starts from
 * the same dates. The tests then cover accepted spans, refused queries and percent-escapes. They
 * send only GET requests, so the cases of one test can share the seed.
 */
#include "tests/support/http_client.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using test_support::HttpResponse;
using test_support::IsJsonText;

class DaysTest : public test_support::ServerTest {
 protected:
  void SetUp() override {
    test_support::ServerTest::SetUp();
    // Rows that hold something, and rows written with every field empty, which the
    // overview passes over.
    db.exec(
        "INSERT INTO journals (date, thankful, looking_forward, been_great, do_better, journal) "
        "VALUES ('2024-02-05', '[\"sun\"]', 'null', 'null', 'null', ''),"
        "       ('2024-02-06', 'null', '[]', NULL, 'null', 'just text'),"
        "       ('2024-02-07', 'null', '[]', NULL, 'null', ''),"
        "       ('2025-02-05', 'null', 'null', 'null', 'null', 'a year on')");
    // The 8th holds empty lists only and must stay out of each reply, while the 5th counts by its
    // reminders alone and the 29th by its morning list, beside columns that are SQL NULL.
    db.exec(
        "INSERT INTO plan_days (date, morning, midday, afternoon, evening, pleasant, reminders) "
        "VALUES ('2024-02-05', 'null', 'null', 'null', 'null', 'null', '[\"call\"]'),"
        "       ('2024-02-08', '[]', '[]', '[]', '[]', '[]', '[]'),"
        "       ('2024-02-29', '[\"run\"]', NULL, NULL, NULL, NULL, NULL)");
    // Two items on the 5th still give one "tracking" kind. The item on the 6th has an empty value,
    // so that day is expected with "journal" only.
    db.exec(
        "INSERT INTO tracking_items (date, type, value) "
        "VALUES ('2024-02-05 00:00:00+00', 'mood', 'good'), ('2024-02-05 00:00:00+00', 'sleep', "
        "'7'),"
        "       ('2024-02-06 00:00:00+00', 'mood', ''), ('2024-03-01 00:00:00+00', 'mood', 'ok')");
  }
};

struct OverviewCase {
  const char* name;
  const char* query;
  // Written without the closing newline, which the comparison adds.
  const char* reply;
};

TEST_F(DaysTest, ListsTheDatesOfTheSpanWithTheirKinds) {
  // Dates ascend, and kinds keep the order journal, day_plan, tracking. The longest spans here are
  // 366 days counted with both ends, such as 2024-01-01 to 2024-12-31.
  const OverviewCase cases[] = {
      {"a month", "from=2024-02-01&to=2024-02-29",
       R"([{"date":"2024-02-05","kinds":["journal","day_plan","tracking"]},)"
       R"({"date":"2024-02-06","kinds":["journal"]},)"
       R"({"date":"2024-02-29","kinds":["day_plan"]}])"},
      {"both ends included", "from=2024-02-29&to=2024-03-01",
       R"([{"date":"2024-02-29","kinds":["day_plan"]},{"date":"2024-03-01","kinds":["tracking"]}])"},
      {"one day", "to=2024-02-06&from=2024-02-06",
       R"([{"date":"2024-02-06","kinds":["journal"]}])"},
      {"nothing in the span", "from=2023-01-01&to=2023-12-31", "[]"},
      {"a leap year whole", "from=2024-01-01&to=2024-12-31",
       R"([{"date":"2024-02-05","kinds":["journal","day_plan","tracking"]},)"
       R"({"date":"2024-02-06","kinds":["journal"]},)"
       R"({"date":"2024-02-29","kinds":["day_plan"]},)"
       R"({"date":"2024-03-01","kinds":["tracking"]}])"},
      {"366 days from a date", "from=2024-02-06&to=2025-02-05",
       R"([{"date":"2024-02-06","kinds":["journal"]},)"
       R"({"date":"2024-02-29","kinds":["day_plan"]},)"
       R"({"date":"2024-03-01","kinds":["tracking"]},)"
       R"({"date":"2025-02-05","kinds":["journal"]}])"},
  };
  for (const OverviewCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse reply = Call("GET", std::string("/api/v1/days?") + c.query);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::string(c.reply) + "\n");
  }
}

TEST_F(DaysTest, RefusesASpanThatIsNoPairOfDatesAYearApart) {
  // Each query breaks a rule: a date missing, empty, impossible or unpadded, the ends reversed, a
  // parameter repeated or unknown, or an escape cut short. 2024-01-01 to 2025-01-01 is 367 days,
  // one too many.
  const char* const queries[] = {
      "",
      "from=2024-02-01",
      "to=2024-02-01",
      "from=2024-02-01&to=",
      "from=2024-02-30&to=2024-03-01",
      "from=2024-02-01&to=2024-2-3",
      "from=2024-03-01&to=2024-02-01",
      "from=2024-01-01&to=2025-01-01",
      "from=2024-02-01&to=2024-02-02&to=2024-02-03",
      "from=2024-02-01&to=2024-02-02&kind=journal",
      "from=2024-02-01&to=2024-02-0%",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    HttpResponse reply = Call("GET", std::string("/api/v1/days?") + query);
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(IsJsonText(reply)) << reply.body;
  }
}

TEST_F(DaysTest, ReadsEscapedParameters) {
  // %2D is a hyphen, so both ends are 2024-02-06 once decoded.
  HttpResponse reply = Call("GET", "/api/v1/days?from=2024%2D02%2D06&to=2024-02-06");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "[{\"date\":\"2024-02-06\",\"kinds\":[\"journal\"]}]\n");
}

}  // namespace
