/*
 * Checks the mapper that turns API records into stored models and back, with lists kept as JSON
 * text in the stored form. Values cross the interface in std::any, so a test casts each result to
 * the exact type it expects, and another type makes the cast throw. Toward the store the date
 * comes as a separate, already parsed argument; on the way back the date text is made from the
 * stored time point. The fixture's log capture lets tests assert that a conversion wrote no log
 * line.
 */
#include "database/models/inbox.hpp"
#include "database/models/journal.hpp"
#include "database/models/plan.hpp"
#include "database/models/tracking.hpp"
#include "kovoapi/model_inbox_item.hpp"
#include "kovoapi/model_journal_entry.hpp"
#include "kovoapi/model_plan_day.hpp"
#include "kovoapi/model_plan_month.hpp"
#include "kovoapi/model_plan_week.hpp"
#include "kovoapi/model_tracking_categories.hpp"
#include "kovoapi/model_tracking_entry.hpp"
#include "mapping/mapperImpl.hpp"
#include "tests/support/log_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mapping {
namespace {

using namespace std::chrono;
using Texts = std::optional<std::vector<std::string>>;

// Midnight UTC of the day that the records below spell "2024-02-05". The leading year type is what
// makes the plain 2 and 5 a month and a day.
const common::TimePoint kFeb5{sys_days{year{2024} / 2 / 5}};

class MapperTest : public ::testing::Test {
 protected:
  std::shared_ptr<const Mapper> mapper = NewMapperImpl();
  test_support::LogCapture log;
};

// Inbox text crosses unchanged, without the escaping that the JSON columns get, and a negative
// number is kept.
TEST_F(MapperTest, CopiesInboxItemsBothWays) {
  EXPECT_EQ(std::any_cast<models::Inbox>(mapper->InboxApiToDs(kovoapi::InboxItem{-3, "x"})),
            (models::Inbox{-3, "x"}));
  EXPECT_EQ(std::any_cast<kovoapi::InboxItem>(mapper->InboxDsToApi(models::Inbox{7, "<&>"})),
            (kovoapi::InboxItem{7, "<&>"}));
}

TEST_F(MapperTest, EncodesListsAsJsonColumns) {
  const kovoapi::JournalEntry entry{"2024-02-05",   std::nullopt, {{}},
                                    {{"a", "<b>"}}, {{""}},       "free text"};
  EXPECT_EQ(
      std::any_cast<models::Journal>(mapper->JournalApiToDs(entry, kFeb5)),
      (models::Journal{kFeb5, "null", "[]", R"(["a","\u003cb\u003e"])", R"([""])", "free text"}));

  // A count of zero is left out of the JSON, so "a" has no numDone and "b" no numTodo; a negative
  // count is written.
  const kovoapi::PlanWeek week{"2024-02-05", {{{"a", 2, 0}, {"b", 0, -1}}}};
  EXPECT_EQ(std::any_cast<models::PlanWeek>(mapper->PlanWeekApiToDs(week, kFeb5)),
            (models::PlanWeek{kFeb5, R"([{"item":"a","numTodo":2},{"item":"b","numDone":-1}])"}));
  EXPECT_TRUE(log.messages().empty());
}

// A column's text and the list it must decode to; an empty optional means the whole list is
// dropped.
struct DecodeCase {
  std::string name;
  models::JsonDocument column;
  Texts list;
};

// One bad element drops the whole list: ["a",1] gives no list, not a list of "a". An empty column,
// which stands for SQL NULL, and JSON null both give no list, while "[]" gives a list that is
// present but empty.
TEST_F(MapperTest, DecodesJsonColumnsToListsOrDropsThem) {
  const std::vector<DecodeCase> cases = {
      {"array of texts", R"(["a","\u003c",""])", {{"a", "<", ""}}},
      {"empty array", "[]", {{}}},
      {"SQL NULL", "", std::nullopt},
      {"JSON null", "null", std::nullopt},
      {"object", R"({"a":"b"})", std::nullopt},
      {"number", "5", std::nullopt},
      {"string", R"("a")", std::nullopt},
      {"element of the wrong type", R"(["a",1])", std::nullopt},
      {"not JSON", "[", std::nullopt},
  };
  for (const auto& c : cases) {
    const models::PlanMonth stored{kFeb5, c.column};
    EXPECT_EQ(std::any_cast<kovoapi::PlanMonth>(mapper->PlanMonthDsToApi(stored)),
              (kovoapi::PlanMonth{"2024-02-05", c.list}))
        << c.name;
  }
  EXPECT_TRUE(log.messages().empty()) << "a dropped list is not logged";
}

// Absent counts read as 0 and the unknown key "note" is ignored. A value of the wrong type still
// drops the whole list, as do 1.5, which is no integer, and 2147483648, one more than a signed
// 32-bit integer holds.
TEST_F(MapperTest, DecodesWeekItemsPassingOverUnknownKeys) {
  using Items = std::optional<std::vector<kovoapi::PlanWeekItem>>;
  const std::vector<std::pair<std::string, Items>> cases = {
      {R"([{"item":"a","numTodo":2,"numDone":1,"note":"x"},{"item":"b"}])",
       {{{"a", 2, 1}, {"b", 0, 0}}}},
      {R"([{"item":1}])", std::nullopt},
      {R"([{"item":"a","numTodo":1.5}])", std::nullopt},
      {R"([{"item":"a","numTodo":2147483648}])", std::nullopt},
      {R"(["a"])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [column, items] : cases) {
    EXPECT_EQ(
        std::any_cast<kovoapi::PlanWeek>(mapper->PlanWeekDsToApi(models::PlanWeek{kFeb5, column})),
        (kovoapi::PlanWeek{"2024-02-05", items}))
        << column;
  }
}

TEST_F(MapperTest, ConvertsJournalAndPlanRecordsBack) {
  const models::Journal journal{kFeb5, R"(["a"])", "", "null", "[]", "text"};
  EXPECT_EQ(
      std::any_cast<kovoapi::JournalEntry>(mapper->JournalDsToApi(journal)),
      (kovoapi::JournalEntry{"2024-02-05", {{"a"}}, std::nullopt, std::nullopt, {{}}, "text"}));

  // Holds a missing list and an empty one side by side, so the round trip below fails if the
  // stored form merges the two.
  const kovoapi::PlanDay day{"2024-02-05", {{"m"}}, std::nullopt, {{}}, {{"e"}}, {{"p"}}, {{"r"}}};
  const auto stored = std::any_cast<models::PlanDay>(mapper->PlanDayApiToDs(day, kFeb5));
  EXPECT_EQ(stored,
            (models::PlanDay{kFeb5, R"(["m"])", "null", "[]", R"(["e"])", R"(["p"])", R"(["r"])"}));
  EXPECT_EQ(std::any_cast<kovoapi::PlanDay>(mapper->PlanDayDsToApi(stored)), day);

  const kovoapi::PlanMonth month{"2024-02-05", {{"x"}}};
  EXPECT_EQ(std::any_cast<models::PlanMonth>(mapper->PlanMonthApiToDs(month, kFeb5)),
            (models::PlanMonth{kFeb5, R"(["x"])"}));
}

// An API record holding only the date text.
template <class T>
T Dated(std::string date) {
  T record{};
  record.Date = std::move(date);
  return record;
}

// Throws std::bad_any_cast when the value holds another type than Stored, so a wrong conversion
// fails the test as well as a wrong date does.
template <class Stored>
common::TimePoint DateOf(const std::any& stored) {
  return std::any_cast<Stored>(stored).Date;
}

// The date the caller parsed is the one stored: the record's date text is not read again,
// so it can neither log a second time nor move the record to another day.
TEST_F(MapperTest, StoresDatedRecordsUnderTheDateGiven) {
  const common::TimePoint feb6 = kFeb5 + days(1);
  // Names another day than feb6, in a form that StringToDate refuses, so a conversion that read
  // the text would show up by its date or by a failure.
  const std::string text = "05.02.2024";
  const Mapper& m = *mapper;
  kovoapi::TrackingEntry tracked = Dated<kovoapi::TrackingEntry>(text);
  // The item's own date is readable and also differs from feb6, yet the stored item must carry
  // feb6.
  tracked.Items = {{{"2024-02-05", "t", "v"}}};
  EXPECT_EQ(DateOf<models::Journal>(m.JournalApiToDs(Dated<kovoapi::JournalEntry>(text), feb6)),
            feb6);
  EXPECT_EQ(DateOf<models::PlanDay>(m.PlanDayApiToDs(Dated<kovoapi::PlanDay>(text), feb6)), feb6);
  EXPECT_EQ(DateOf<models::PlanWeek>(m.PlanWeekApiToDs(Dated<kovoapi::PlanWeek>(text), feb6)),
            feb6);
  EXPECT_EQ(DateOf<models::PlanMonth>(m.PlanMonthApiToDs(Dated<kovoapi::PlanMonth>(text), feb6)),
            feb6);
  EXPECT_EQ(std::any_cast<std::vector<models::TrackingItem>>(m.TrackingEntryApiToDb(tracked, feb6)),
            (std::vector<models::TrackingItem>{{feb6, "t", "v"}}));
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(MapperTest, ConvertsTrackingEntriesToStoredItems) {
  // Neither item date survives: one names another year, the other is empty, and both items are
  // stored under kFeb5.
  const kovoapi::TrackingEntry entry{"2024-02-05",
                                     {{{"2023-01-01", "mood", "good"}, {"", "sleep", "8"}}}};
  EXPECT_EQ(
      std::any_cast<std::vector<models::TrackingItem>>(mapper->TrackingEntryApiToDb(entry, kFeb5)),
      (std::vector<models::TrackingItem>{{kFeb5, "mood", "good"}, {kFeb5, "sleep", "8"}}));
  EXPECT_TRUE(std::any_cast<std::vector<models::TrackingItem>>(
                  mapper->TrackingEntryApiToDb(kovoapi::TrackingEntry{"2024-02-05", {{}}}, kFeb5))
                  .empty());
  EXPECT_TRUE(log.messages().empty());
}

// With rows of two days the entry bears 2024-02-05, the day of the first row, while each item
// keeps its own day. Without rows there is no day to take, and the result equals a default entry.
TEST_F(MapperTest, ConvertsStoredTrackingItemsToAnEntry) {
  const common::TimePoint feb6 = kFeb5 + days(1);
  const std::vector<models::TrackingItem> items{{kFeb5, "mood", "good"}, {feb6, "sleep", "8"}};
  EXPECT_EQ(std::any_cast<kovoapi::TrackingEntry>(mapper->TrackingEntryDbToApi(items)),
            (kovoapi::TrackingEntry{
                "2024-02-05", {{{"2024-02-05", "mood", "good"}, {"2024-02-06", "sleep", "8"}}}}));
  EXPECT_EQ(std::any_cast<kovoapi::TrackingEntry>(
                mapper->TrackingEntryDbToApi(std::vector<models::TrackingItem>{})),
            kovoapi::TrackingEntry{});
}

// The first two fields change places: the stored row starts with "Mood", the API record with
// "scale". The third column follows the list rules above, so "", "null" and an object give no list
// and "[]" an empty one.
TEST_F(MapperTest, ConvertsTrackingCategories) {
  const std::vector<models::TrackingCategory> rows{
      {"Mood", "scale", R"(["bad","good"])"},
      {"Sleep", "number", ""},
      {"Null", "x", "null"},
      {"Empty", "x", "[]"},
      {"Object", "x", R"({"a":1})"},
  };
  EXPECT_EQ(std::any_cast<kovoapi::TrackingCategories>(mapper->TrackingCategoriesDbToApi(rows)),
            (kovoapi::TrackingCategories{{{
                {"scale", "Mood", {{"bad", "good"}}},
                {"number", "Sleep", std::nullopt},
                {"x", "Null", std::nullopt},
                {"x", "Empty", {{}}},
                {"x", "Object", std::nullopt},
            }}}));
  EXPECT_EQ(std::any_cast<kovoapi::TrackingCategories>(
                mapper->TrackingCategoriesDbToApi(std::vector<models::TrackingCategory>{})),
            kovoapi::TrackingCategories{});
}

// Parameters of type std::any accept everything at compile time, so a mix-up can only be refused
// at run time. The exception must be a std::logic_error, which std::bad_any_cast is not, so a bare
// failed cast would not pass. A single category is refused too, where a vector of them is
// expected.
TEST_F(MapperTest, RefusesValuesOfAnotherType) {
  const Mapper& m = *mapper;
  // Each operation gets its counterpart's type, the usual mistake.
  const std::vector<std::pair<std::string, std::function<std::any()>>> cases = {
      {"InboxApiToDs", [&] { return m.InboxApiToDs(models::Inbox{}); }},
      {"InboxDsToApi", [&] { return m.InboxDsToApi(kovoapi::InboxItem{}); }},
      {"JournalApiToDs", [&] { return m.JournalApiToDs(models::Journal{}, kFeb5); }},
      {"JournalDsToApi", [&] { return m.JournalDsToApi(kovoapi::JournalEntry{}); }},
      {"PlanDayApiToDs", [&] { return m.PlanDayApiToDs(models::PlanDay{}, kFeb5); }},
      {"PlanDayDsToApi", [&] { return m.PlanDayDsToApi(kovoapi::PlanDay{}); }},
      {"PlanMonthApiToDs", [&] { return m.PlanMonthApiToDs(kovoapi::PlanWeek{}, kFeb5); }},
      {"PlanMonthDsToApi", [&] { return m.PlanMonthDsToApi(models::PlanWeek{}); }},
      {"PlanWeekApiToDs", [&] { return m.PlanWeekApiToDs(kovoapi::PlanMonth{}, kFeb5); }},
      {"PlanWeekDsToApi", [&] { return m.PlanWeekDsToApi(models::PlanMonth{}); }},
      {"TrackingCategoriesDbToApi",
       [&] { return m.TrackingCategoriesDbToApi(models::TrackingCategory{}); }},
      {"TrackingEntryApiToDb",
       [&] { return m.TrackingEntryApiToDb(std::vector<models::TrackingItem>{}, kFeb5); }},
      {"TrackingEntryDbToApi", [&] { return m.TrackingEntryDbToApi(kovoapi::TrackingEntry{}); }},
      {"empty value", [&] { return m.InboxApiToDs(std::any{}); }},
  };
  for (const auto& [name, call] : cases) {
    // The cases hold lambdas, not results, so that the conversion runs, and throws, inside this
    // check.
    EXPECT_THROW(call(), std::logic_error) << name;
  }
}

}  // namespace
}  // namespace mapping
