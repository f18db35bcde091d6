/*
 * Checks which values IsZeroValue treats as zero and which field the Assert...Required functions
 * report. Each of those functions returns a Status, which Missing reduces to the failing key or
 * "", so one table can cover all the models. Fields are checked in order and list items one after
 * another, and the first zero value ends the check.
 */
#include "kovoapi/helpers.hpp"
#include "kovoapi/model_inbox_item.hpp"
#include "kovoapi/model_journal_entry.hpp"
#include "kovoapi/model_plan_day.hpp"
#include "kovoapi/model_plan_month.hpp"
#include "kovoapi/model_plan_week.hpp"
#include "kovoapi/model_tracking_categories.hpp"
#include "kovoapi/model_tracking_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovoapi {
namespace {

// An optional is zero only when absent: a present list counts as a value even when it is empty.
// Text is zero only when it has no characters, so a single space passes.
TEST(IsZeroValue, TellsZeroFromPresent) {
  EXPECT_TRUE(IsZeroValue(std::string()));
  EXPECT_FALSE(IsZeroValue(std::string(" ")));
  EXPECT_TRUE(IsZeroValue(std::int32_t{0}));
  EXPECT_FALSE(IsZeroValue(std::int32_t{-1}));
  EXPECT_TRUE(IsZeroValue(std::optional<std::vector<std::string>>()));
  EXPECT_FALSE(IsZeroValue(std::optional<std::vector<std::string>>(std::vector<std::string>{})));
  EXPECT_FALSE(IsZeroValue(std::optional<std::vector<std::string>>({""})));
}

// The key named by a failed check, or "" when it passes.
std::string Missing(const common::Status& status) {
  if (status) return "";
  // These checks must be EXPECT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_EQ(status.error().kind(), common::ErrorKind::Required);
  EXPECT_EQ(status.error().text(),
            "required field '" + status.error().field() + "' is zero value.");
  return status.error().field();
}

struct Case {
  std::string name;
  common::Status status;
  std::string missing;
};

TEST(RequiredFields, NameTheFirstZeroField) {
  // A failure inside a list is reported by the item's bare key, without its position or the list's
  // name. In "first failing item decides", the first item lacks its type and the second its date,
  // so the answer is "type". A tracking entry needs its list present, though it may be empty,
  // while a week plan may leave it out.
  const std::vector<Case> cases = {
      {"inbox with text", AssertInboxItemRequired({0, "x"}), ""},
      {"inbox without text", AssertInboxItemRequired({5, ""}), "item"},
      {"journal with only a date", AssertJournalEntryRequired({"d", {}, {}, {}, {}, ""}), ""},
      {"journal without date", AssertJournalEntryRequired({"", {{"a"}}, {}, {}, {}, "x"}), "date"},
      {"day plan without date", AssertPlanDayRequired(PlanDay{}), "date"},
      {"month plan without date", AssertPlanMonthRequired({"", {{"a"}}}), "date"},
      {"week without items", AssertPlanWeekRequired({"d", std::nullopt}), ""},
      {"week item without text", AssertPlanWeekItemRequired({"", 1, 1}), "item"},
      {"week: date before items", AssertPlanWeekRequired({"", {{{"", 0, 0}}}}), "date"},
      {"week: items after the date", AssertPlanWeekRequired({"d", {{{"a", 0, 0}, {"", 2, 0}}}}),
       "item"},
      {"week items with zero counts pass", AssertPlanWeekRequired({"d", {{{"a", 0, 0}}}}), ""},
      {"tracking entry without items", AssertTrackingEntryRequired({"d", std::nullopt}), "items"},
      {"tracking entry without date", AssertTrackingEntryRequired({"", {{}}}), "date"},
      {"tracking entry with empty items", AssertTrackingEntryRequired({"d", {{}}}), ""},
      {"tracking entry: date before its items", AssertTrackingEntryRequired({"", {{{"", "", ""}}}}),
       "date"},
      {"tracking item without value",
       AssertTrackingEntryRequired({"d", {{{"d", "t", "v"}, {"d", "t", ""}}}}), "value"},
      {"first failing item decides",
       AssertTrackingEntryRequired({"d", {{{"d", "", "v"}, {"", "t", "v"}}}}), "type"},
      {"tracking item in field order", AssertTrackingItemRequired({"", "", ""}), "date"},
      {"categories have no required field",
       AssertTrackingCategoriesRequired({{{{"", "", std::nullopt}}}}), ""},
      {"category has no required field", AssertTrackingCategoryRequired(TrackingCategory{}), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Missing(c.status), c.missing) << c.name;
  }
}

}  // namespace
}  // namespace kovoapi
