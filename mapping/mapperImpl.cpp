/*
 * Converts records between the form the API speaks and the form the store keeps, in both
 * directions. Each conversion unwraps its std::any with Take, builds the counterpart field by
 * field and returns it wrapped again. Lists pass through EncodeList on the way to the store and
 * DecodeList on the way back. Days leave as text through DateToString, while the way in takes a
 * time point that the caller got from StringToDate beforehand. No method here keeps state between
 * calls.
 */
#include "mapping/mapperImpl.hpp"

#include "common/any_cast.hpp"
#include "database/models/inbox.hpp"
#include "database/models/journal.hpp"
#include "database/models/plan.hpp"
#include "database/models/tracking.hpp"
#include "kovoapi/json_reader.hpp"
#include "kovoapi/json_writer.hpp"
#include "kovoapi/model_inbox_item.hpp"
#include "kovoapi/model_journal_entry.hpp"
#include "kovoapi/model_plan_day.hpp"
#include "kovoapi/model_plan_month.hpp"
#include "kovoapi/model_plan_week.hpp"
#include "kovoapi/model_tracking_categories.hpp"
#include "kovoapi/model_tracking_entry.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace mapping {

namespace {

using common::Take;

// A list as its JSON column: absent is the JSON value null, empty is [].
template <class E>
models::JsonDocument EncodeList(const std::optional<std::vector<E>>& list) {
  // The whole optional is handed over, not the vector inside it, which keeps an absent list apart
  // from an empty one.
  return kovoapi::ToJson(list);
}

// A JSON column as a list; anything that is not an array of E gives no list.
template <class E>
std::optional<std::vector<E>> DecodeList(const models::JsonDocument& document) {
  std::optional<std::vector<E>> list;
  // A failed read returns nullopt instead of the list, so elements read before the failure are not
  // passed on. The caller cannot tell an unreadable column from an absent list.
  if (!kovoapi::ReadJson(document, list, {.allowUnknownFields = true})) return std::nullopt;
  return list;
}

// Signs and spaces count as non-digits. An empty text passes, so the caller has to fix the length
// first, as ParseDay does.
bool IsDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits only and does not check for overflow; ParseDay passes at most four, so 9999 is
// the largest result. "2024" builds up as 2, 20, 202, 2024.
int Number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The calendar day of YYYY-MM-DD, nothing before or after it.
std::optional<std::chrono::year_month_day> ParseDay(std::string_view text) {
  // The length is tested first, since the indexing and the substr calls below rely on ten
  // characters being there.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = text.substr(0, 4), month = text.substr(5, 2), day = text.substr(8, 2);
  if (!IsDigits(year) || !IsDigits(month) || !IsDigits(day)) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{Number(year)},
                                        std::chrono::month{static_cast<unsigned>(Number(month))},
                                        std::chrono::day{static_cast<unsigned>(Number(day))}};
  // Digits alone do not make a date: 2023-02-29, month 13 and day 00 are turned away here, while
  // 2024-02-29 passes.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

}  // namespace

std::string MapperImpl::DateToString(common::TimePoint date) const {
  // Floor rounds towards the earlier day, also before 1970: one hour before the epoch gives
  // 1969-12-31, where truncation would give 1970-01-01.
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(date)};
  char text[32];
  // Zero padding yields the ten characters ParseDay accepts, such as 2024-03-05, for years 0 to
  // 9999.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

common::Result<common::TimePoint> MapperImpl::StringToDate(std::string_view date) const {
  if (const auto day = ParseDay(date)) {
    // A sys_days value has no time of day, which makes the result midnight UTC.
    return common::TimePoint{std::chrono::sys_days{*day}};
  }
  // The rejected text travels twice, quoted in the message and on its own beside the error kind.
  return common::Error(
      "cannot parse \"" + std::string(date) + "\" as a calendar date of the form YYYY-MM-DD",
      common::ErrorKind::UnreadableDate, std::string(date));
}

std::any MapperImpl::InboxApiToDs(std::any item) const {
  auto in = Take<kovoapi::InboxItem>(std::move(item), "InboxApiToDs");
  return models::Inbox{in.Id, std::move(in.Item)};
}

std::any MapperImpl::InboxDsToApi(std::any item) const {
  auto in = Take<models::Inbox>(std::move(item), "InboxDsToApi");
  return kovoapi::InboxItem{in.Id, std::move(in.Item)};
}

std::any MapperImpl::JournalApiToDs(std::any entry, common::TimePoint date) const {
  auto in = Take<kovoapi::JournalEntry>(std::move(entry), "JournalApiToDs");
  // The fields are filled by position, and the four lists have the same type, so swapping two of
  // them would still compile. The day comes from the date argument; the entry's own date text is
  // not read.
  return models::Journal{date,
                         EncodeList(in.Thankful),
                         EncodeList(in.LookingForward),
                         EncodeList(in.BeenGreat),
                         EncodeList(in.DoBetter),
                         std::move(in.Journal)};
}

std::any MapperImpl::JournalDsToApi(std::any entry) const {
  auto in = Take<models::Journal>(std::move(entry), "JournalDsToApi");
  // The free text is called Text in the stored record and Journal in the API one.
  return kovoapi::JournalEntry{DateToString(in.Date),
                               DecodeList<std::string>(in.Thankful),
                               DecodeList<std::string>(in.LookingForward),
                               DecodeList<std::string>(in.BeenGreat),
                               DecodeList<std::string>(in.DoBetter),
                               std::move(in.Text)};
}

std::any MapperImpl::PlanDayApiToDs(std::any plan, common::TimePoint date) const {
  auto in = Take<kovoapi::PlanDay>(std::move(plan), "PlanDayApiToDs");
  return models::PlanDay{date,
                         EncodeList(in.Morning),
                         EncodeList(in.Midday),
                         EncodeList(in.Afternoon),
                         EncodeList(in.Evening),
                         EncodeList(in.Pleasant),
                         EncodeList(in.Reminders)};
}

std::any MapperImpl::PlanDayDsToApi(std::any plan) const {
  auto in = Take<models::PlanDay>(std::move(plan), "PlanDayDsToApi");
  return kovoapi::PlanDay{DateToString(in.Date),
                          DecodeList<std::string>(in.Morning),
                          DecodeList<std::string>(in.Midday),
                          DecodeList<std::string>(in.Afternoon),
                          DecodeList<std::string>(in.Evening),
                          DecodeList<std::string>(in.Pleasant),
                          DecodeList<std::string>(in.Reminders)};
}

std::any MapperImpl::PlanMonthApiToDs(std::any plan, common::TimePoint date) const {
  auto in = Take<kovoapi::PlanMonth>(std::move(plan), "PlanMonthApiToDs");
  // The date is stored as passed in; nothing here moves it to the first of the month.
  return models::PlanMonth{date, EncodeList(in.Items)};
}

std::any MapperImpl::PlanMonthDsToApi(std::any plan) const {
  auto in = Take<models::PlanMonth>(std::move(plan), "PlanMonthDsToApi");
  return kovoapi::PlanMonth{DateToString(in.Date), DecodeList<std::string>(in.Items)};
}

std::any MapperImpl::PlanWeekApiToDs(std::any plan, common::TimePoint date) const {
  auto in = Take<kovoapi::PlanWeek>(std::move(plan), "PlanWeekApiToDs");
  return models::PlanWeek{date, EncodeList(in.Items)};
}

std::any MapperImpl::PlanWeekDsToApi(std::any plan) const {
  auto in = Take<models::PlanWeek>(std::move(plan), "PlanWeekDsToApi");
  // The elements are PlanWeekItem objects, not strings. DecodeList needs the type spelled out
  // because a JSON document does not reveal it to the compiler.
  return kovoapi::PlanWeek{DateToString(in.Date), DecodeList<kovoapi::PlanWeekItem>(in.Items)};
}

std::any MapperImpl::TrackingCategoriesDbToApi(std::any categories) const {
  auto in = Take<std::vector<models::TrackingCategory>>(std::move(categories),
                                                        "TrackingCategoriesDbToApi");
  kovoapi::TrackingCategories out;
  // Without rows, Categories stays absent instead of becoming an empty list.
  if (in.empty()) return out;
  out.Categories.emplace();
  for (auto& category : in) {
    // An Items column that cannot be decoded costs this category its list only; the category
    // itself is still returned.
    out.Categories->push_back(kovoapi::TrackingCategory{std::move(category.Type),
                                                        std::move(category.Name),
                                                        DecodeList<std::string>(category.Items)});
  }
  return out;
}

std::any MapperImpl::TrackingCategoryApiToDb(std::any category) const {
  auto in = Take<kovoapi::TrackingCategory>(std::move(category), "TrackingCategoryApiToDb");
  return models::TrackingCategory{std::move(in.Name), std::move(in.Type), EncodeList(in.Items)};
}

std::any MapperImpl::TrackingEntryApiToDb(std::any entry, common::TimePoint date) const {
  auto in = Take<kovoapi::TrackingEntry>(std::move(entry), "TrackingEntryApiToDb");
  // Every value is stored under the entry's day; the items' own dates are not used.
  std::vector<models::TrackingItem> out;
  // An absent list and an empty one both give no rows, so the entry's day leaves no trace in the
  // result.
  if (!in.Items) return out;
  out.reserve(in.Items->size());
  for (auto& item : *in.Items) {
    out.push_back(models::TrackingItem{date, std::move(item.Type), std::move(item.Value)});
  }
  return out;
}

std::any MapperImpl::TrackingEntryDbToApi(std::any items) const {
  auto in = Take<std::vector<models::TrackingItem>>(std::move(items), "TrackingEntryDbToApi");
  kovoapi::TrackingEntry out;
  // With no rows there is no day to report either, so both Items and Date keep their defaults.
  if (in.empty()) return out;
  out.Items.emplace();
  out.Items->reserve(in.size());
  for (auto& item : in) {
    out.Items->push_back(kovoapi::TrackingItem{DateToString(item.Date), std::move(item.Type),
                                               std::move(item.Value)});
  }
  // The entry takes its day from the first row, which the check for empty input guarantees to
  // exist. Rows of 2024-03-05 and 2024-03-06, in that order, would give an entry dated 2024-03-05
  // whose items keep their own days.
  out.Date = out.Items->front().Date;
  return out;
}

std::shared_ptr<const Mapper> NewMapperImpl() {
  return std::make_shared<const MapperImpl>();
}

}  // namespace mapping
