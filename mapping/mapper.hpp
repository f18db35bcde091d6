#pragma once

#include "common/error.hpp"
#include "common/time.hpp"

#include <any>
#include <string>
#include <string_view>

namespace mapping {

// Every conversion between an API record (kovoapi) and a stored record (models).
// Each operation takes exactly the one type its comment names and gives its
// counterpart; another type is a programming error (std::logic_error). A dated record
// goes to the store under date, what StringToDate made of its date text: the caller
// parses that once and refuses a text that is no date.
class Mapper {
 public:
  virtual ~Mapper() = default;

  virtual std::string DateToString(common::TimePoint date) const = 0;
  virtual std::any InboxApiToDs(std::any item) const = 0;  // kovoapi::InboxItem -> models::Inbox
  virtual std::any InboxDsToApi(std::any item) const = 0;  // models::Inbox -> kovoapi::InboxItem
  // JournalEntry -> models::Journal
  virtual std::any JournalApiToDs(std::any entry, common::TimePoint date) const = 0;
  virtual std::any JournalDsToApi(std::any entry) const = 0;  // models::Journal -> JournalEntry
  // kovoapi::PlanDay -> models::PlanDay
  virtual std::any PlanDayApiToDs(std::any plan, common::TimePoint date) const = 0;
  virtual std::any PlanDayDsToApi(std::any plan) const = 0;  // models::PlanDay -> kovoapi::PlanDay
  // kovoapi::PlanMonth -> models::PlanMonth
  virtual std::any PlanMonthApiToDs(std::any plan, common::TimePoint date) const = 0;
  virtual std::any PlanMonthDsToApi(std::any plan) const = 0;  // models:: -> kovoapi::PlanMonth
  // kovoapi::PlanWeek -> models::PlanWeek
  virtual std::any PlanWeekApiToDs(std::any plan, common::TimePoint date) const = 0;
  virtual std::any PlanWeekDsToApi(std::any plan) const = 0;  // models:: -> kovoapi::PlanWeek
  // Midnight UTC of the named day, or the error (after its log line) when the
  // text is not a calendar date.
  virtual common::Result<common::TimePoint> StringToDate(std::string_view date) const = 0;
  // std::vector<models::TrackingCategory> -> kovoapi::TrackingCategories
  virtual std::any TrackingCategoriesDbToApi(std::any categories) const = 0;
  // kovoapi::TrackingCategory -> models::TrackingCategory
  virtual std::any TrackingCategoryApiToDb(std::any category) const = 0;
  // kovoapi::TrackingEntry -> std::vector<models::TrackingItem>, every item under date
  virtual std::any TrackingEntryApiToDb(std::any entry, common::TimePoint date) const = 0;
  // std::vector<models::TrackingItem> -> kovoapi::TrackingEntry
  virtual std::any TrackingEntryDbToApi(std::any items) const = 0;
};

}  // namespace mapping
