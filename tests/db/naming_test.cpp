/*
 * Checks the texts built for the database without opening a connection. A record type's Layout
 * supplies the table name and columns, the statement builders turn that into SQL with numbered
 * placeholders, and Encode turns C++ values into the texts that fill them. Expected results are
 * written out in full, so a change in wording, column order or spacing shows up here.
 */
#include "database/models/inbox.hpp"
#include "database/models/journal.hpp"
#include "database/models/plan.hpp"
#include "database/models/tracking.hpp"
#include "database/schema.hpp"
#include "database/statements.hpp"
#include "database/values.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace db_tests {
namespace {

using database::Layout;

// The words of a type name are split first and just the last becomes plural: PlanDay gives
// plan_days, TrackingCategory gives tracking_categories.
TEST(Naming, TheSevenRecordsGiveTheirTables) {
  EXPECT_EQ(Layout<models::Journal>().name, "journals");
  EXPECT_EQ(Layout<models::PlanDay>().name, "plan_days");
  EXPECT_EQ(Layout<models::PlanWeek>().name, "plan_weeks");
  EXPECT_EQ(Layout<models::PlanMonth>().name, "plan_months");
  EXPECT_EQ(Layout<models::TrackingCategory>().name, "tracking_categories");
  EXPECT_EQ(Layout<models::TrackingItem>().name, "tracking_items");
  EXPECT_EQ(Layout<models::Inbox>().name, "inboxes");
}

TEST(Naming, ColumnsInSnakeCase) {
  struct Case {
    const char* field;
    const char* column;
  };
  // A run of capitals counts as one word whose last capital starts the next word when a small
  // letter follows, so HTTPServer splits into http and server, and ID stays id. Names already in
  // snake case pass through unchanged.
  for (const Case& c : {Case{"LookingForward", "looking_forward"}, Case{"BeenGreat", "been_great"},
                        Case{"DoBetter", "do_better"}, Case{"Id", "id"}, Case{"ID", "id"},
                        Case{"UserID", "user_id"}, Case{"HTTPServer", "http_server"},
                        Case{"Date", "date"}, Case{"already_snake", "already_snake"}}) {
    EXPECT_EQ(database::SnakeCase(c.field), c.column) << c.field;
  }
}

TEST(Naming, TablesPluralByEnglishRules) {
  struct Case {
    const char* record;
    const char* table;
  };
  // Endings x, ch, ss and sh take "es". A final y becomes "ies" after a consonant (Category) but
  // takes a plain "s" after a vowel (Day).
  for (const Case& c : {Case{"Box", "boxes"}, Case{"Match", "matches"}, Case{"Class", "classes"},
                        Case{"Wish", "wishes"}, Case{"Category", "categories"}, Case{"Day", "days"},
                        Case{"Note", "notes"}}) {
    EXPECT_EQ(database::TableName(c.record), c.table) << c.record;
  }
}

TEST(Statements, ShapesFromTheTableDescription) {
  using database::UpsertSql;
  // The key column is the conflict target and is missing from the SET list; the other columns take
  // the value of the row that was refused.
  EXPECT_EQ(
      UpsertSql(Layout<models::Journal>(), 1),
      "INSERT INTO journals (date, thankful, looking_forward, been_great, do_better, journal) "
      "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (date) DO UPDATE SET thankful = "
      "EXCLUDED.thankful, looking_forward = EXCLUDED.looking_forward, been_great = "
      "EXCLUDED.been_great, do_better = EXCLUDED.do_better, journal = EXCLUDED.journal");
  // Placeholders keep counting across rows, so the second row starts at $4. With a key of two
  // columns, value is the one column left to update.
  EXPECT_EQ(UpsertSql(Layout<models::TrackingItem>(), 2),
            "INSERT INTO tracking_items (date, type, value) VALUES ($1, $2, $3), ($4, $5, $6) ON "
            "CONFLICT (date, type) DO UPDATE SET value = EXCLUDED.value");
  // The column order decides the parameter order: item is $1 and the key comes second as $2.
  EXPECT_EQ(UpsertSql(Layout<models::Inbox>(), 1),
            "INSERT INTO inboxes (item, id) VALUES ($1, $2) ON CONFLICT (id) DO UPDATE SET item = "
            "EXCLUDED.item");
  // With the last argument true the key is left out of the insert, so the database assigns it and
  // RETURNING hands it back.
  EXPECT_EQ(UpsertSql(Layout<models::Inbox>(), 1, true),
            "INSERT INTO inboxes (item) VALUES ($1) ON CONFLICT (id) DO NOTHING RETURNING id");
  EXPECT_EQ(database::ReadByKeySql(Layout<models::PlanDay>()),
            "SELECT * FROM plan_days WHERE plan_days.date = $1 ORDER BY plan_days.date LIMIT 1");
  EXPECT_EQ(database::ReadAllSql(Layout<models::TrackingCategory>()),
            "SELECT * FROM tracking_categories");
  EXPECT_EQ(database::ReadAllByKeySql(Layout<models::Inbox>()),
            "SELECT * FROM inboxes ORDER BY inboxes.id");
  EXPECT_EQ(database::DeleteByKeySql(Layout<models::Inbox>()),
            "DELETE FROM inboxes WHERE inboxes.id = $1");
}

TEST(Values, ParametersAsTextAndTheirRendering) {
  using models::ColumnType;
  using namespace std::chrono;
  common::TimePoint day{sys_days{year{2024} / 2 / 5}};
  // Both times fall on 5 February UTC: the date drops the 23 hours, while the instant keeps 5
  // microseconds as six padded digits. An empty Jsonb text becomes NULL, since an empty string is
  // not valid JSON.
  database::Params params = {
      database::Encode(ColumnType::Date, day + hours(23)),
      database::Encode(ColumnType::Timestamptz, day + hours(1) + microseconds(5)),
      database::Encode(ColumnType::Jsonb, std::string()),
      database::Encode(ColumnType::Jsonb, std::string("[\"a\"]")),
      database::Encode(ColumnType::Text, std::string("it's")),
      database::Encode(ColumnType::Serial, -3),
  };
  EXPECT_EQ(params[0].text, "2024-02-05");
  EXPECT_EQ(params[1].text, "2024-02-05 01:00:00.000005+00");
  EXPECT_EQ(params[2].text, std::nullopt);
  // Texts are quoted with inner quotes doubled, and the number stays bare. There are six
  // parameters, so $7 and $10 stay as written; $10 must not be taken for $1 followed by a zero.
  EXPECT_EQ(database::RenderStatement("V $1 $2 $3 $4 $5 $6 $7 $10", params),
            "V '2024-02-05' '2024-02-05 01:00:00.000005+00' NULL '[\"a\"]' 'it''s' -3 $7 $10");
}

struct DateTextCase {
  common::TimePoint at;
  std::string date;
  std::string instant;
};

TEST(Values, DateAndInstantTextsAtTheEdges) {
  using models::ColumnType;
  using namespace std::chrono;
  auto day = [](int y, unsigned m, unsigned d) {
    return common::TimePoint{sys_days{year{y} / month{m} / d}};
  };
  // The calendar of chrono has a year 0, which SQL text does not: year 0 is written as 1 BC and
  // year -1 as 2 BC, with BC after the offset. Years are padded to four digits but may grow to
  // five.
  const std::vector<DateTextCase> cases = {
      {day(1970, 1, 1), "1970-01-01", "1970-01-01 00:00:00.000000+00"},
      {day(1, 1, 1) + hours(9), "0001-01-01", "0001-01-01 09:00:00.000000+00"},
      {day(9999, 12, 31) + hours(23) + minutes(59) + seconds(59) + microseconds(999999),
       "9999-12-31", "9999-12-31 23:59:59.999999+00"},
      {day(10000, 1, 1), "10000-01-01", "10000-01-01 00:00:00.000000+00"},
      {day(0, 1, 1) + hours(2), "0001-01-01 BC", "0001-01-01 02:00:00.000000+00 BC"},
      {day(-1, 3, 4), "0002-03-04 BC", "0002-03-04 00:00:00.000000+00 BC"},
      {day(2024, 2, 29) + minutes(7) + microseconds(10), "2024-02-29",
       "2024-02-29 00:07:00.000010+00"},
  };
  for (const DateTextCase& c : cases) {
    // Both texts come from the same instant, so the last microsecond of 9999 must still give
    // 9999-12-31 and not round up to the next day.
    EXPECT_EQ(database::Encode(ColumnType::Date, c.at).text, c.date);
    EXPECT_EQ(database::Encode(ColumnType::Timestamptz, c.at).text, c.instant);
  }
}

}  // namespace
}  // namespace db_tests
