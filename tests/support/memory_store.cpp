#include "tests/support/memory_store.hpp"

#include "common/any_cast.hpp"

#include <set>
#include <string>

namespace test_support {
namespace {

using common::AnyError;
using common::Take;

template <class Record>
Record OnlyDate(common::TimePoint date) {
  Record record;
  record.Date = date;
  return record;
}

bool Filled(const std::string& field) {
  return !field.empty() && field != "null" && field != "[]";
}

}  // namespace

template <class Record>
service::DataStore::AsyncStatus MemoryStore::Upsert(std::map<common::TimePoint, Record>& rows,
                                                    std::any value, const char* operation) {
  Record record = Take<Record>(std::move(value), operation);
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  rows.insert_or_assign(record.Date, std::move(record));
  ++commits_;
  co_return common::Status();
}

template <class Record>
service::DataStore::Async<std::any> MemoryStore::ReadByDate(
    const std::map<common::TimePoint, Record>& rows, common::TimePoint date) {
  std::lock_guard lock(mutex_);
  auto row = rows.find(date);
  if (failure_ || row == rows.end()) co_return std::any(OnlyDate<Record>(date));
  co_return std::any(row->second);
}

template <class Record>
std::optional<Record> MemoryStore::Find(const std::map<common::TimePoint, Record>& rows,
                                        common::TimePoint date) const {
  std::lock_guard lock(mutex_);
  auto row = rows.find(date);
  if (row == rows.end()) return std::nullopt;
  return row->second;
}

service::DataStore::AsyncStatus MemoryStore::WriteInboxItem(std::any item) {
  models::Inbox note = Take<models::Inbox>(std::move(item), "WriteInboxItem");
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  // Like a serial column: the sequence ignores numbers given by the client.
  if (note.Id == 0) note.Id = ++lastInboxId_;
  inbox_.insert_or_assign(note.Id, std::move(note));
  ++commits_;
  co_return common::Status();
}

service::DataStore::AsyncStatus MemoryStore::DeleteInboxItem(std::int32_t id) {
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  inbox_.erase(id);
  ++commits_;
  co_return common::Status();
}

service::DataStore::AsyncStatus MemoryStore::GetInboxItems(const RowSink& each) {
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  for (const auto& [id, note] : inbox_) each(note);
  co_return common::Status();
}

service::DataStore::AsyncStatus MemoryStore::WriteJournalEntry(std::any entry) {
  return Upsert(journals_, std::move(entry), "WriteJournalEntry");
}

service::DataStore::Async<std::any> MemoryStore::GetJournalEntryForDate(common::TimePoint date) {
  return ReadByDate(journals_, date);
}

service::DataStore::AsyncStatus MemoryStore::WritePlanDay(std::any plan) {
  return Upsert(planDays_, std::move(plan), "WritePlanDay");
}

service::DataStore::Async<std::any> MemoryStore::GetPlanDayForDate(common::TimePoint date) {
  return ReadByDate(planDays_, date);
}

service::DataStore::AsyncStatus MemoryStore::WritePlanWeek(std::any plan) {
  return Upsert(planWeeks_, std::move(plan), "WritePlanWeek");
}

service::DataStore::Async<std::any> MemoryStore::GetPlanWeekForDate(common::TimePoint date) {
  return ReadByDate(planWeeks_, date);
}

service::DataStore::AsyncStatus MemoryStore::WritePlanMonth(std::any plan) {
  return Upsert(planMonths_, std::move(plan), "WritePlanMonth");
}

// Unlike the other reads by date, a miss is an error here.
service::DataStore::Async<std::any> MemoryStore::GetPlanMonthForDate(common::TimePoint date) {
  std::lock_guard lock(mutex_);
  if (failure_) co_return AnyError(*failure_);
  auto row = planMonths_.find(date);
  if (row == planMonths_.end())
    co_return AnyError(common::Error("record not found", common::ErrorKind::NotFound));
  co_return std::any(row->second);
}

service::DataStore::Async<std::any> MemoryStore::GetTrackingCategories() {
  std::lock_guard lock(mutex_);
  if (failure_) co_return AnyError(*failure_);
  co_return std::any(categories_);
}

service::DataStore::Async<std::vector<service::DayKinds>> MemoryStore::GetDayKinds(
    common::TimePoint first, common::TimePoint last) {
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  std::map<common::TimePoint, service::DayKinds> days;
  auto mark = [&](common::TimePoint date) -> service::DayKinds& {
    return days.try_emplace(date, service::DayKinds{.Date = date}).first->second;
  };
  for (const auto& [date, j] : journals_) {
    if (date < first || date > last) continue;
    for (const std::string* field :
         {&j.Thankful, &j.LookingForward, &j.BeenGreat, &j.DoBetter, &j.Text})
      if (Filled(*field)) mark(date).Journal = true;
  }
  for (const auto& [date, p] : planDays_) {
    if (date < first || date > last) continue;
    for (const std::string* field :
         {&p.Morning, &p.Midday, &p.Afternoon, &p.Evening, &p.Pleasant, &p.Reminders})
      if (Filled(*field)) mark(date).PlanDay = true;
  }
  for (const auto& [key, item] : trackingItems_)
    if (key.first >= first && key.first <= last && !item.Value.empty())
      mark(key.first).Tracking = true;
  std::vector<service::DayKinds> out;
  for (const auto& [date, kinds] : days) out.push_back(kinds);
  co_return out;
}

service::DataStore::Async<std::vector<std::string>> MemoryStore::MissingTables() {
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  co_return std::vector<std::string>{};
}

service::DataStore::Async<std::any> MemoryStore::GetTrackingItemsForDate(common::TimePoint date) {
  std::lock_guard lock(mutex_);
  if (failure_) co_return AnyError(*failure_);
  std::vector<models::TrackingItem> items;
  for (auto row = trackingItems_.lower_bound({date, std::string()});
       row != trackingItems_.end() && row->first.first == date; ++row)
    items.push_back(row->second);
  co_return std::any(std::move(items));
}

service::DataStore::AsyncStatus MemoryStore::WriteTrackingItems(std::any items) {
  auto list = Take<std::vector<models::TrackingItem>>(std::move(items), "WriteTrackingItems");
  std::lock_guard lock(mutex_);
  // An empty list sends no statement, so it succeeds even with the database gone.
  if (failure_ && !list.empty()) co_return *failure_;
  // One statement for the whole list: a key given twice refuses all of it.
  std::set<std::pair<common::TimePoint, std::string>> keys;
  for (const models::TrackingItem& item : list) {
    if (!keys.emplace(item.Date, item.Type).second)
      co_return common::Error("ON CONFLICT DO UPDATE command cannot affect row a second time");
  }
  for (models::TrackingItem& item : list) {
    auto key = std::make_pair(item.Date, item.Type);
    trackingItems_.insert_or_assign(std::move(key), std::move(item));
  }
  ++commits_;
  co_return common::Status();
}

void MemoryStore::SetTrackingCategories(std::vector<models::TrackingCategory> categories) {
  std::lock_guard lock(mutex_);
  categories_ = std::move(categories);
}

void MemoryStore::FailWith(std::optional<common::Error> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::size_t MemoryStore::commits() const {
  std::lock_guard lock(mutex_);
  return commits_;
}

std::vector<models::Inbox> MemoryStore::inbox() const {
  std::lock_guard lock(mutex_);
  std::vector<models::Inbox> rows;
  for (const auto& [id, note] : inbox_) rows.push_back(note);
  return rows;
}

std::optional<models::Journal> MemoryStore::journal(common::TimePoint date) const {
  return Find(journals_, date);
}

std::optional<models::PlanDay> MemoryStore::planDay(common::TimePoint date) const {
  return Find(planDays_, date);
}

std::optional<models::PlanWeek> MemoryStore::planWeek(common::TimePoint date) const {
  return Find(planWeeks_, date);
}

std::optional<models::PlanMonth> MemoryStore::planMonth(common::TimePoint date) const {
  return Find(planMonths_, date);
}

std::vector<models::TrackingItem> MemoryStore::trackingItems() const {
  std::lock_guard lock(mutex_);
  std::vector<models::TrackingItem> rows;
  for (const auto& [key, item] : trackingItems_) rows.push_back(item);
  return rows;
}

}  // namespace test_support
