/*
 * Runs the store's operations against a fresh database and checks them from two sides: read back
 * through the store, and as rows by direct SQL over db_. SetUp opens the store before each test,
 * which leaves one "Connected to database." message that the log checks count on. Get and Write
 * run an operation to its end and turn a failure into a failed test. Lists are sorted before they
 * are compared where the order of the rows is left to the database.
 */
#include "database/models/inbox.hpp"
#include "database/models/journal.hpp"
#include "database/models/plan.hpp"
#include "database/models/tracking.hpp"
#include "tests/db/store_fixture.hpp"

#include <any>
#include <chrono>
#include <functional>
#include <stdexcept>

namespace db_tests {
namespace {

using test_support::Rows;

// Midnight UTC at the start of the date, the form in which the tests pass every date to the store.
common::TimePoint Day(int y, unsigned m, unsigned d) {
  return common::TimePoint{std::chrono::sys_days{std::chrono::year{y} / m / d}};
}

// The record of a date with every other field empty.
template <class Record>
Record DateOnly(common::TimePoint date) {
  Record r;
  r.Date = date;
  return r;
}

class StoreOperations : public StoreTest {
 protected:
  // The fixture's store_ owns the store and this pointer only refers to it. A test that calls
  // open() again replaces store_, so from then on it must use the reference it gets back and not
  // store().
  void SetUp() override { store_ptr_ = &open(); }

  template <class T>
  T Get(service::DataStore::Async<std::any> read) {
    // Failures are thrown because ASSERT macros work only in functions returning void. The
    // any_cast throws as well if the record is of another type than T.
    auto value = Run(std::move(read));
    if (!value) throw std::runtime_error("read failed: " + value.error().text());
    return std::any_cast<T>(*value);
  }
  template <class T>
  T Get(service::DataStore::Async<service::Versioned> read) {
    // Only the record is handed on; a test that needs the version runs the read itself.
    auto value = Run(std::move(read));
    if (!value) throw std::runtime_error("read failed: " + value.error().text());
    return std::any_cast<T>(value->record);
  }
  void Write(service::DataStore::AsyncStatus write) {
    auto status = Run(std::move(write));
    // A failed assertion leaves this helper only, and the calling test goes on.
    ASSERT_TRUE(status) << status.error().text();
  }
  void Write(service::DataStore::AsyncWrite write) {
    auto written = Run(std::move(write));
    ASSERT_TRUE(written) << written.error().text();
    // Success alone is not enough for these writes: the result also tells whether the write was
    // made.
    EXPECT_TRUE(written->made);
  }

  service::DataStore& store() { return *store_ptr_; }

 private:
  service::DataStore* store_ptr_ = nullptr;
};

TEST_F(StoreOperations, JournalRoundTripAndWholeReplacement) {
  // The JSON texts are already spaced as the database gives them back, so the record can be
  // compared unchanged. The JSON value null in one field is a document and must stay distinct from
  // an empty field.
  models::Journal full{Day(2024, 2, 5), "[\"a\", \"a\", \"\"]", "[]", "[\"b\"]", "null", "text"};
  Write(store().WriteJournalEntry(full, {}));
  EXPECT_EQ(Get<models::Journal>(store().GetJournalEntryForDate(Day(2024, 2, 5))), full);

  // A save replaces every column of the row; empty documents are SQL NULL.
  models::Journal bare = DateOnly<models::Journal>(Day(2024, 2, 5));
  Write(store().WriteJournalEntry(bare, {}));
  EXPECT_EQ(Get<models::Journal>(store().GetJournalEntryForDate(Day(2024, 2, 5))), bare);
  // One row shows that the second write replaced the first. The empty list column reads as NULL,
  // while the plain text column holds an empty string.
  EXPECT_EQ(db_.query("SELECT date::text, thankful, journal FROM journals"),
            (Rows{{"2024-02-05", std::nullopt, ""}}));
  EXPECT_EQ(statements_.errors(), std::vector<std::string>{});
  EXPECT_TRUE(log_.messages().size() == 1);  // "Connected to database." only
}

TEST_F(StoreOperations, PlansRoundTripAndJsonComesBackNormalised) {
  models::PlanDay day{Day(2024, 2, 5), "[ \"a\" ,\"b\" ]", "[]", "", "[\"c\"]", "", "[\"r\"]"};
  Write(store().WritePlanDay(day, {}));
  // Only the spacing differs from what was written: the database stores the parsed JSON and prints
  // it in its own form.
  day.Morning = "[\"a\", \"b\"]";
  EXPECT_EQ(Get<models::PlanDay>(store().GetPlanDayForDate(Day(2024, 2, 5))), day);

  models::PlanWeek week{Day(2024, 2, 5), "[{\"item\":\"x\",\"numTodo\":2}]"};
  Write(store().WritePlanWeek(week, {}));
  week.Items = "[{\"item\": \"x\", \"numTodo\": 2}]";
  EXPECT_EQ(Get<models::PlanWeek>(store().GetPlanWeekForDate(Day(2024, 2, 5))), week);
  // Another date of the same week is a plan of its own.
  EXPECT_EQ(Get<models::PlanWeek>(store().GetPlanWeekForDate(Day(2024, 2, 6))),
            DateOnly<models::PlanWeek>(Day(2024, 2, 6)));

  models::PlanMonth month{Day(2024, 2, 1), "[\"m\"]"};
  Write(store().WritePlanMonth(month));
  EXPECT_EQ(Get<models::PlanMonth>(store().GetPlanMonthForDate(Day(2024, 2, 1))), month);
}

TEST_F(StoreOperations, ReadByKeyMissGivesTheDateAloneAndOneEntryEach) {
  const common::TimePoint date = Day(2023, 12, 31);
  struct Case {
    const char* name;
    std::function<service::DataStore::Async<service::Versioned>()> read;
    std::function<bool(const std::any&)> holdsDateAlone;
    const char* table;
  };
  // The reads are kept as functions because each is run twice and an awaitable can be consumed
  // only once. The second function compares the record as its own type, so the loop need not know
  // it.
  const std::vector<Case> cases = {
      {"journal", [&] { return store().GetJournalEntryForDate(date); },
       [&](const std::any& v) {
         return std::any_cast<models::Journal>(v) == DateOnly<models::Journal>(date);
       },
       "journals"},
      {"plan day", [&] { return store().GetPlanDayForDate(date); },
       [&](const std::any& v) {
         return std::any_cast<models::PlanDay>(v) == DateOnly<models::PlanDay>(date);
       },
       "plan_days"},
      {"plan week", [&] { return store().GetPlanWeekForDate(date); },
       [&](const std::any& v) {
         return std::any_cast<models::PlanWeek>(v) == DateOnly<models::PlanWeek>(date);
       },
       "plan_weeks"},
  };
  for (const Case& c : cases) {
    statements_.clear();
    for (int i = 0; i < 2; ++i) {
      auto value = Run(c.read());
      ASSERT_TRUE(value) << c.name;
      EXPECT_TRUE(c.holdsDateAlone(value->record)) << c.name;
      EXPECT_EQ(value->version, "") << c.name;
    }
    auto entries = statements_.plain();
    // Two reads, two entries: a miss is logged each time, although the caller gets a success with
    // an empty version.
    ASSERT_EQ(entries.size(), 2u) << c.name;
    std::string table = c.table;
    EXPECT_TRUE(Contains(entries[0], " record not found\n[")) << c.name;
    EXPECT_TRUE(Contains(entries[0], "[rows:0] SELECT *, md5(ROW("));
    EXPECT_TRUE(Contains(entries[0], ")::text) FROM " + table + " WHERE " + table +
                                         ".date = '2023-12-31' ORDER BY " + table +
                                         ".date LIMIT 1"))
        << c.name;
  }
  EXPECT_EQ(log_.messages().size(), 1u);
}

TEST_F(StoreOperations, PlanMonthMissIsAnError) {
  // Unlike the reads of a day or week, a month without a row is a failure for the caller, and it
  // appears in both logs.
  auto value = Run(store().GetPlanMonthForDate(Day(2024, 3, 1)));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().text(), "record not found");
  EXPECT_EQ(value.error().kind(), common::ErrorKind::NotFound);
  EXPECT_EQ(log_.messages(),
            (Lines{"Connected to database.", "Error getting plan month from database."}));
  EXPECT_EQ(statements_.entries().size(), 1u);
}

TEST_F(StoreOperations, UpsertLeavesAnExtraColumnAlone) {
  db_.exec("ALTER TABLE plan_weeks ADD COLUMN extra int DEFAULT 7");
  Write(store().WritePlanWeek(models::PlanWeek{Day(2024, 2, 5), "[]"}, {}));
  // Setting 1 in place of the default 7 tells an update from a replacement: a row deleted and
  // inserted again would show 7. The row for the second date is new and does take the default.
  db_.exec("UPDATE plan_weeks SET extra = 1");
  Write(store().WritePlanWeek(models::PlanWeek{Day(2024, 2, 5), "[1]"}, {}));
  Write(store().WritePlanWeek(models::PlanWeek{Day(2024, 2, 12), "[2]"}, {}));
  EXPECT_EQ(db_.query("SELECT date::text, items::text, extra::text FROM plan_weeks ORDER BY 1"),
            (Rows{{"2024-02-05", "[1]", "1"}, {"2024-02-12", "[2]", "7"}}));
  EXPECT_EQ(Get<models::PlanWeek>(store().GetPlanWeekForDate(Day(2024, 2, 5))).Items, "[1]");
}

TEST_F(StoreOperations, InboxNumbersAndReplacement) {
  // A note written with its own number does not move the sequence; the note written without
  // one that draws the taken number draws again instead of replacing it.
  // Each write gives the number the note is stored under.
  std::vector<std::int32_t> numbers;
  // Number 0 asks for one from the sequence. "one" is stored under 1 without touching the
  // sequence, so "two" draws 1, finds it taken and gets 2, and "three" gets 3. "three again" names
  // 3 itself and replaces that note, which leaves four rows from five writes.
  for (const models::Inbox& note : std::vector<models::Inbox>{
           {1, "one"}, {0, "two"}, {0, "three"}, {-3, "minus"}, {3, "three again"}}) {
    auto number = Run(store().WriteInboxItem(note));
    ASSERT_TRUE(number) << number.error().text();
    numbers.push_back(*number);
  }
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3, -3, 3}));
  EXPECT_EQ(db_.query("SELECT id::text, item FROM inboxes ORDER BY id"),
            (Rows{{"-3", "minus"}, {"1", "one"}, {"2", "two"}, {"3", "three again"}}));

  Write(store().DeleteInboxItem(2));
  // Deleting a number that does not exist succeeds too.
  Write(store().DeleteInboxItem(99));
  auto notes = Run(ReadInbox(store()));
  ASSERT_TRUE(notes);
  EXPECT_EQ(Sorted(*notes, [](const auto& a, const auto& b) { return a.Id < b.Id; }),
            (std::vector<models::Inbox>{{-3, "minus"}, {1, "one"}, {3, "three again"}}));
  EXPECT_EQ(statements_.errors(), std::vector<std::string>{});
}

TEST_F(StoreOperations, EmptyTablesReadAsEmptyLists) {
  auto notes = Run(ReadInbox(store()));
  ASSERT_TRUE(notes);
  EXPECT_TRUE(notes->empty());
  // No rows is an ordinary result for the list reads: no failure and no error entry.
  EXPECT_TRUE(Get<std::vector<models::TrackingCategory>>(store().GetTrackingCategories()).empty());
  EXPECT_TRUE(
      Get<std::vector<models::TrackingItem>>(store().GetTrackingItemsForDate(Day(2024, 2, 5)))
          .empty());
  EXPECT_EQ(statements_.errors(), std::vector<std::string>{});
}

TEST_F(StoreOperations, TrackingCategoriesAsKeptByHand) {
  // The missing JSON value of "sleep" comes back as an empty string, and the list of "mood" in the
  // database's spacing.
  db_.exec(
      "INSERT INTO tracking_categories VALUES ('mood', 'scale', '[\"good\",\"bad\"]'), "
      "('sleep', 'hours', NULL)");
  EXPECT_EQ(Sorted(Get<std::vector<models::TrackingCategory>>(store().GetTrackingCategories()),
                   [](const auto& a, const auto& b) { return a.Name < b.Name; }),
            (std::vector<models::TrackingCategory>{{"mood", "scale", "[\"good\", \"bad\"]"},
                                                   {"sleep", "hours", ""}}));
}

TEST_F(StoreOperations, TrackingValuesAddAndReplaceInOneStatement) {
  const common::TimePoint day = Day(2024, 2, 5);
  Write(store().WriteTrackingItems(
      day, std::vector<models::TrackingItem>{{day, "mood", "good"}, {day, "sleep", "7"}}, {}));
  // A list that names only "mood" leaves "sleep" as it was: values are added or replaced by type,
  // not removed when absent. The empty list after it is accepted and changes nothing.
  Write(
      store().WriteTrackingItems(day, std::vector<models::TrackingItem>{{day, "mood", "bad"}}, {}));
  Write(store().WriteTrackingItems(day, std::vector<models::TrackingItem>{}, {}));
  // A row at another time of the day is not that day's value.
  db_.exec("INSERT INTO tracking_items VALUES ('2024-02-05 12:00:00+00', 'noon', 'x')");
  EXPECT_EQ(Sorted(Get<std::vector<models::TrackingItem>>(store().GetTrackingItemsForDate(day)),
                   [](const auto& a, const auto& b) { return a.Type < b.Type; }),
            (std::vector<models::TrackingItem>{{day, "mood", "bad"}, {day, "sleep", "7"}}));

  // Two values of one type in one list: the database refuses the whole list.
  auto refused = Run(
      store().WriteTrackingItems(Day(2024, 2, 6),
                                 std::vector<models::TrackingItem>{{Day(2024, 2, 6), "mood", "a"},
                                                                   {Day(2024, 2, 6), "mood", "b"}},
                                 {}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Contains(refused.error().text(), "ON CONFLICT DO UPDATE command cannot affect row"));
  // Not even the first of the two values is stored, since the statement fails as a whole.
  EXPECT_EQ(db_.query("SELECT count(*) FROM tracking_items WHERE date = '2024-02-06'"),
            (Rows{{"0"}}));
  EXPECT_EQ(log_.messages(),
            (Lines{"Connected to database.", "Error writing tracking items to database."}));
  auto entries = statements_.plain();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(Contains(entries[0],
                       "INSERT INTO tracking_items (date, type, value) SELECT * FROM (VALUES "
                       "('2024-02-06 00:00:00.000000+00', 'mood', 'a'), "
                       "('2024-02-06 00:00:00.000000+00', 'mood', 'b'))"));
}

TEST_F(StoreOperations, ListLargerThanTheSocketBufferIsOneStatement) {
  // Megabytes of parameters: sending waits for the socket to take them, in one statement.
  const common::TimePoint day = Day(2024, 2, 5);
  std::vector<models::TrackingItem> items;
  for (int i = 0; i < 4000; ++i) {
    // 4000 values of 1000 characters make 4 MB. The letter changes with i, so a value stored under
    // the wrong type would mostly be noticed.
    items.push_back({day, "type " + std::to_string(i), std::string(1000, 'a' + i % 26)});
  }
  Write(store().WriteTrackingItems(day, items, {}));
  auto stored = Get<std::vector<models::TrackingItem>>(store().GetTrackingItemsForDate(day));
  // Both sides are sorted as text, which puts "type 10" before "type 2"; what matters is only that
  // both follow the same order.
  EXPECT_EQ(Sorted(stored, [](const auto& a, const auto& b) { return a.Type < b.Type; }),
            Sorted(items, [](const auto& a, const auto& b) { return a.Type < b.Type; }));
  // xmin is the transaction that wrote a row, so a single distinct value shows that the list was
  // not split over several transactions.
  EXPECT_EQ(db_.query("SELECT count(DISTINCT xmin::text) FROM tracking_items"), (Rows{{"1"}}));
}

TEST_F(StoreOperations, ValuesDoNotDependOnTheServersTimeZone) {
  // This zone is 14 hours ahead of UTC: midnight there on 31 December is 10:00 UTC on the 30th, so
  // a date read in the server's zone would land on another day. Such database settings apply only
  // to sessions started afterwards.
  db_.exec("ALTER DATABASE \"" + db_.name() + "\" SET timezone = 'Pacific/Kiritimati'");
  db_.exec("ALTER DATABASE \"" + db_.name() + "\" SET datestyle = 'SQL, DMY'");
  // A store of its own, whose new connections take the database's settings.
  service::DataStore& later = open();
  const common::TimePoint day = Day(2024, 12, 31);
  Write(later.WriteJournalEntry(models::Journal{day, "", "", "", "", "late"}, {}));
  Write(later.WriteTrackingItems(day, std::vector<models::TrackingItem>{{day, "t", "v"}}, {}));
  EXPECT_EQ(Get<models::Journal>(later.GetJournalEntryForDate(day)).Text, "late");
  EXPECT_EQ(Get<std::vector<models::TrackingItem>>(later.GetTrackingItemsForDate(day)),
            (std::vector<models::TrackingItem>{{day, "t", "v"}}));
  EXPECT_EQ(db_.query("SELECT to_char(date, 'YYYY-MM-DD') FROM journals"), (Rows{{"2024-12-31"}}));
}

TEST_F(StoreOperations, WrongValueTypeIsAProgrammingError) {
  // The store takes these values as std::any, so a wrong type compiles and shows only when the
  // write runs. Each write is wrapped in a function so that it throws inside EXPECT_THROW and not
  // while the list is built. The last one passes a single item where a vector is expected.
  const std::vector<std::function<void()>> writes = {
      [&] { Run(store().WriteInboxItem(models::Journal{})); },
      [&] { Run(store().WriteJournalEntry(models::Inbox{}, {})); },
      [&] { Run(store().WritePlanDay(models::PlanWeek{}, {})); },
      [&] { Run(store().WritePlanWeek(models::PlanDay{}, {})); },
      [&] { Run(store().WritePlanMonth(models::PlanWeek{})); },
      [&] { Run(store().WriteTrackingItems(Day(2024, 2, 5), models::TrackingItem{}, {})); },
  };
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_THROW(writes[i](), std::logic_error) << i;
  }
  // The wrong type is not reported as a failed statement: no error entry is written.
  EXPECT_EQ(statements_.errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace db_tests
