/*
 * Keeps the service's records in memory and answers the data store's calls from them, so that
 * tests can run without a database. The calls lock mutex_ and then look at failure_, which
 * FailWith sets to make them fail as a broken database would. Conditional writes compare the
 * caller's condition with a version computed from the stored content, and a write that goes
 * through adds one to commits_. The accessors at the end read the rows directly, whatever failure_
 * says, so a test can see what was really stored.
 */
#include "tests/support/memory_store.hpp"

#include "common/any_cast.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace test_support {
namespace {

using common::AnyError;
using common::Take;

// The answer for a date without a row: the date is set and every other field keeps its default.
template <class Record>
Record OnlyDate(common::TimePoint date) {
  Record record;
  record.Date = date;
  return record;
}

// The JSON texts null and [] count as nothing written, just like an empty text: "[]" is not
// filled, "[1]" is.
bool Filled(const std::string& field) {
  return !field.empty() && field != "null" && field != "[]";
}

// A version as the database's are: hex digits that follow from the content alone. Each
// text goes in with its length, so that no two contents run together into the same bytes.
class VersionHash {
 public:
  // "ab" and "c" go in as "2:ab1:c", while "a" and "bc" go in as "1:a2:bc"; without the lengths
  // both would be "abc".
  void Add(std::string_view text) {
    AddBytes(std::to_string(text.size()) + ":");
    AddBytes(text);
  }
  void Add(common::TimePoint time) { Add(std::to_string(time.time_since_epoch().count())); }
  std::string Text() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Takes four bits at a time from the top, so the text always has 16 digits with leading zeros
    // kept: 0xab ends in "ab" after fourteen zeros.
    for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kDigits[(hash_ >> shift) & 0xF]);
    return out;
  }

 private:
  void AddBytes(std::string_view bytes) {
    // The loop variable is unsigned so that bytes from 0x80 up are not sign-extended before the
    // XOR. The multiplication wraps modulo 2^64, as the hash intends.
    for (unsigned char c : bytes) hash_ = (hash_ ^ c) * 0x100000001b3ULL;  // FNV-1a
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Hashes the columns in the order the table lists them, so equal content gives equal versions and
// nothing has to be stored beside the row. Each column must fit one of the Add overloads; a column
// of a new type needs its own.
template <class Record>
std::string VersionOf(const Record& record) {
  VersionHash hash;
  std::apply([&](const auto&... column) { (hash.Add(record.*column.member), ...); },
             models::table<Record>.columns);
  return hash.Text();
}

}  // namespace

// Inserts or replaces the row of the record's date if the condition holds over the current
// version. There is no co_await in the body, so the lock is never held across a suspension and the
// check and the write are one step to other threads.
template <class Record>
service::DataStore::AsyncWrite MemoryStore::Upsert(std::map<common::TimePoint, Record>& rows,
                                                   std::any value, common::Precondition condition,
                                                   const char* operation) {
  Record record = Take<Record>(std::move(value), operation);
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  auto row = rows.find(record.Date);
  // An empty version stands for no row, so a condition can also be held against absence.
  const std::string current = row == rows.end() ? "" : VersionOf(row->second);
  // A condition that does not hold is no error: the caller gets false with the current version,
  // and neither the rows nor commits_ change.
  if (!condition.HoldsOver(current)) co_return service::Written{false, current};
  // Computed before the record is moved into the map, as its texts may be gone afterwards.
  const std::string version = VersionOf(record);
  rows.insert_or_assign(record.Date, std::move(record));
  ++commits_;
  co_return service::Written{true, version};
}

// A missing row is answered with a record holding only the date and an empty version. A set
// failure_ gives that same answer here, not an error.
template <class Record>
service::DataStore::Async<service::Versioned> MemoryStore::ReadByDate(
    const std::map<common::TimePoint, Record>& rows, common::TimePoint date) {
  std::lock_guard lock(mutex_);
  auto row = rows.find(date);
  if (failure_ || row == rows.end()) co_return service::Versioned{OnlyDate<Record>(date), ""};
  co_return service::Versioned{row->second, VersionOf(row->second)};
}

// Returns a copy, since a reference into the map would be used after the lock is gone.
template <class Record>
std::optional<Record> MemoryStore::Find(const std::map<common::TimePoint, Record>& rows,
                                        common::TimePoint date) const {
  std::lock_guard lock(mutex_);
  auto row = rows.find(date);
  if (row == rows.end()) return std::nullopt;
  return row->second;
}

// With lastInboxId_ at 3, an item with Id 0 is stored as 4; an item with Id 9 is stored as 9 and
// leaves the counter alone, so the next Id 0 becomes 5. An Id already held has its note replaced.
service::DataStore::Async<std::int32_t> MemoryStore::WriteInboxItem(std::any item) {
  models::Inbox note = Take<models::Inbox>(std::move(item), "WriteInboxItem");
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  // Like a serial column: the sequence ignores numbers given by the client.
  if (note.Id == 0) note.Id = ++lastInboxId_;
  const std::int32_t number = note.Id;
  inbox_.insert_or_assign(number, std::move(note));
  ++commits_;
  co_return number;
}

// Deleting a number that is not there succeeds too, and counts as a commit.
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
  // The sink runs while mutex_ is held, so it must not call back into the store.
  for (const auto& [id, note] : inbox_) each(note);
  co_return common::Status();
}

// No coroutine itself: it hands on the one Upsert starts, which keeps a reference to the member
// map, so the store must outlive the call. The day and week plans work the same way.
service::DataStore::AsyncWrite MemoryStore::WriteJournalEntry(std::any entry,
                                                              common::Precondition condition) {
  return Upsert(journals_, std::move(entry), std::move(condition), "WriteJournalEntry");
}

service::DataStore::Async<service::Versioned> MemoryStore::GetJournalEntryForDate(
    common::TimePoint date) {
  return ReadByDate(journals_, date);
}

service::DataStore::AsyncWrite MemoryStore::WritePlanDay(std::any plan,
                                                         common::Precondition condition) {
  return Upsert(planDays_, std::move(plan), std::move(condition), "WritePlanDay");
}

service::DataStore::Async<service::Versioned> MemoryStore::GetPlanDayForDate(
    common::TimePoint date) {
  return ReadByDate(planDays_, date);
}

service::DataStore::AsyncWrite MemoryStore::WritePlanWeek(std::any plan,
                                                          common::Precondition condition) {
  return Upsert(planWeeks_, std::move(plan), std::move(condition), "WritePlanWeek");
}

service::DataStore::Async<service::Versioned> MemoryStore::GetPlanWeekForDate(
    common::TimePoint date) {
  return ReadByDate(planWeeks_, date);
}

// Month plans take no condition and give no version; a later write simply replaces the earlier
// one.
service::DataStore::AsyncStatus MemoryStore::WritePlanMonth(std::any plan) {
  auto month = Take<models::PlanMonth>(std::move(plan), "WritePlanMonth");
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  planMonths_.insert_or_assign(month.Date, std::move(month));
  ++commits_;
  co_return common::Status();
}

// Unlike the other reads by date, a miss is an error here.
service::DataStore::Async<std::any> MemoryStore::GetPlanMonthForDate(common::TimePoint date) {
  std::lock_guard lock(mutex_);
  // A std::any could hold an Error as an ordinary value, so failures are wrapped in AnyError
  // wherever the result is a std::any.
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

// Gives one entry for each day from first to last, both included, that has something filled in, in
// order of date. Days with only blank records are left out, because mark creates an entry only
// when a kind is found.
service::DataStore::Async<std::vector<service::DayKinds>> MemoryStore::GetDayKinds(
    common::TimePoint first, common::TimePoint last) {
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  std::map<common::TimePoint, service::DayKinds> days;
  // The first call for a date creates its entry and later ones return the same entry, so the kinds
  // found in the three loops gather in one place.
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

// Always holds an error, which is why Search can dereference it without a check.
std::optional<common::Error> MemoryStore::SearchUnavailable() const {
  return common::Error("the memory store does not search");
}

service::DataStore::Async<std::vector<service::SearchHit>> MemoryStore::Search(
    service::SearchQuery) {
  co_return *SearchUnavailable();
}

service::DataStore::Async<std::vector<std::string>> MemoryStore::MissingTables() {
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  co_return std::vector<std::string>{};
}

// Keys are ordered by date and then type, and the empty type sorts before all others, so the walk
// starts at the date's first item and ends where the date changes. Takes no lock: the caller must
// hold mutex_.
std::vector<models::TrackingItem> MemoryStore::ItemsOf(common::TimePoint date) const {
  std::vector<models::TrackingItem> items;
  for (auto row = trackingItems_.lower_bound({date, std::string()});
       row != trackingItems_.end() && row->first.first == date; ++row)
    items.push_back(row->second);
  return items;
}

// Covers types and values in key order, so the order in which items were written does not matter.
// A day without items has the empty version. As with ItemsOf, the caller must hold mutex_.
std::string MemoryStore::VersionOfItems(common::TimePoint date) const {
  std::vector<models::TrackingItem> items = ItemsOf(date);
  if (items.empty()) return "";
  VersionHash hash;
  for (const models::TrackingItem& item : items) {
    hash.Add(item.Type);
    hash.Add(item.Value);
  }
  return hash.Text();
}

service::DataStore::Async<service::Versioned> MemoryStore::GetTrackingItemsForDate(
    common::TimePoint date) {
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  // The items and the version are taken under one lock, so the version belongs to exactly these
  // items.
  co_return service::Versioned{ItemsOf(date), VersionOfItems(date)};
}

// Adds or replaces the listed items and leaves other items of the day as they are; nothing is
// deleted.
service::DataStore::AsyncWrite MemoryStore::WriteTrackingItems(common::TimePoint date,
                                                               std::any items,
                                                               common::Precondition condition) {
  auto list = Take<std::vector<models::TrackingItem>>(std::move(items), "WriteTrackingItems");
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  // One statement for the whole list: a key given twice refuses all of it.
  std::set<std::pair<common::TimePoint, std::string>> keys;
  // Runs before the condition and before any write, so a refused list leaves the store untouched.
  // Two items of one date and type are enough, even if their values are equal.
  for (const models::TrackingItem& item : list) {
    if (!keys.emplace(item.Date, item.Type).second)
      co_return common::Error("ON CONFLICT DO UPDATE command cannot affect row a second time");
  }
  if (const std::string current = VersionOfItems(date); !condition.HoldsOver(current))
    co_return service::Written{false, current};
  for (models::TrackingItem& item : list) {
    // The key is copied out first, since moving the item would take its type text away.
    auto key = std::make_pair(item.Date, item.Type);
    trackingItems_.insert_or_assign(std::move(key), std::move(item));
  }
  ++commits_;
  // Computed anew after the writes, so it also covers items of the day that were not in the list.
  co_return service::Written{true, VersionOfItems(date)};
}

// Finds the earliest date on or after from among the chosen kinds, or nothing. With journals on 1
// and 9 May, a day plan on 5 May and from at 2 May, the journal gives the 9th and the plan then
// lowers it to the 5th.
service::DataStore::Async<std::optional<common::TimePoint>> MemoryStore::FirstRecordDate(
    common::TimePoint from, service::DatedKinds kinds) {
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  std::optional<common::TimePoint> first;
  const auto earliest = [&](common::TimePoint date) {
    if (date >= from && (!first || date < *first)) first = date;
  };
  // lower_bound gives the first row not before from, so one look per kind is enough.
  if (auto j = journals_.lower_bound(from); kinds.Journals && j != journals_.end())
    earliest(j->first);
  if (auto p = planDays_.lower_bound(from); kinds.DayPlans && p != planDays_.end())
    earliest(p->first);
  if (auto w = planWeeks_.lower_bound(from); kinds.WeekPlans && w != planWeeks_.end())
    earliest(w->first);
  if (auto t = trackingItems_.lower_bound({from, ""}); kinds.Tracking && t != trackingItems_.end())
    earliest(t->first.first);
  co_return first;
}

service::DataStore::Async<service::DatedRecords> MemoryStore::GetDatedRecords(
    common::TimePoint first, common::TimePoint last, service::DatedKinds kinds) {
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  service::DatedRecords out;
  // Copies the rows from first to last, both included, in order of date; a kind that was not asked
  // for leaves its list empty.
  const auto span = [&](bool taken, const auto& rows, std::vector<std::any>& to) {
    if (!taken) return;
    for (auto row = rows.lower_bound(first); row != rows.end() && row->first <= last; ++row)
      to.emplace_back(row->second);
  };
  span(kinds.Journals, journals_, out.Journals);
  span(kinds.DayPlans, planDays_, out.DayPlans);
  span(kinds.WeekPlans, planWeeks_, out.WeekPlans);
  std::vector<models::TrackingItem> day;
  for (auto t = trackingItems_.lower_bound({first, ""});
       kinds.Tracking && t != trackingItems_.end() && t->first.first <= last; ++t) {
    // Tracking items are handed out as one list per day. When the date changes, the finished list
    // is moved out and day is cleared, which brings it back to a known state for reuse.
    if (!day.empty() && day.front().Date != t->first.first) {
      out.Tracking.emplace_back(std::move(day));
      day.clear();
    }
    day.push_back(t->second);
  }
  // The loop hands over a day only when the next one begins, so the last day is still waiting
  // here.
  if (!day.empty()) out.Tracking.emplace_back(std::move(day));
  co_return out;
}

// Works in two passes, first looking for keys already held and then writing, so an import goes in
// whole or not at all. The answer lists the held keys and is empty on success.
service::DataStore::Async<std::vector<service::TakenKey>> MemoryStore::ImportRecords(
    service::ImportedRecords records) {
  std::lock_guard lock(mutex_);
  if (failure_) co_return *failure_;
  std::vector<service::TakenKey> taken;
  // The pointer is never read; its type alone tells the lambda which record to take out of the
  // std::any.
  const auto check = [&](const auto& rows, const std::vector<std::any>& values, auto* record,
                         const char* kind) {
    using Record = std::remove_pointer_t<decltype(record)>;
    // The values are only read here, not moved from, because the second pass still needs them.
    for (const std::any& value : values) {
      const common::TimePoint date = Take<Record>(value, "ImportRecords").Date;
      if (rows.contains(date)) taken.push_back({kind, date, 0});
    }
  };
  check(journals_, records.Dated.Journals, static_cast<models::Journal*>(nullptr), "journal");
  check(planDays_, records.Dated.DayPlans, static_cast<models::PlanDay*>(nullptr), "day_plan");
  check(planWeeks_, records.Dated.WeekPlans, static_cast<models::PlanWeek*>(nullptr), "week_plan");
  // A day of tracking counts as taken as soon as one item is held on it, whatever its type. An
  // empty list has no date to check and is passed over.
  for (const std::any& value : records.Dated.Tracking) {
    const auto& items = Take<std::vector<models::TrackingItem>>(value, "ImportRecords");
    if (items.empty()) continue;
    const common::TimePoint date = items.front().Date;
    auto held = trackingItems_.lower_bound({date, ""});
    if (held != trackingItems_.end() && held->first.first == date)
      taken.push_back({"tracking", date, 0});
  }
  for (const std::any& value : records.Notes) {
    const std::int32_t number = Take<models::Inbox>(value, "ImportRecords").Id;
    if (inbox_.contains(number)) taken.push_back({"inbox", std::nullopt, number});
  }
  // One taken key stops the whole import before anything is written or counted.
  if (!taken.empty()) co_return taken;
  // emplace never replaces a row, so if the import itself names a date twice, the first record
  // stays.
  for (std::any& value : records.Dated.Journals) {
    auto row = Take<models::Journal>(std::move(value), "ImportRecords");
    journals_.emplace(row.Date, std::move(row));
  }
  for (std::any& value : records.Dated.DayPlans) {
    auto row = Take<models::PlanDay>(std::move(value), "ImportRecords");
    planDays_.emplace(row.Date, std::move(row));
  }
  for (std::any& value : records.Dated.WeekPlans) {
    auto row = Take<models::PlanWeek>(std::move(value), "ImportRecords");
    planWeeks_.emplace(row.Date, std::move(row));
  }
  for (std::any& value : records.Dated.Tracking)
    for (auto& item : Take<std::vector<models::TrackingItem>>(std::move(value), "ImportRecords"))
      trackingItems_.emplace(std::pair(item.Date, item.Type), item);
  for (std::any& value : records.Categories) {
    auto category = Take<models::TrackingCategory>(std::move(value), "ImportRecords");
    // A category whose name is held is skipped without being reported as taken. Those added
    // earlier in this loop count as held too.
    const bool held = std::any_of(categories_.begin(), categories_.end(),
                                  [&](const auto& c) { return c.Name == category.Name; });
    if (!held) categories_.push_back(std::move(category));
  }
  for (std::any& value : records.Notes) {
    auto note = Take<models::Inbox>(std::move(value), "ImportRecords");
    // Moves the counter past imported numbers: with the counter at 3 and an imported note 9, the
    // next new note becomes 10 and does not replace an imported one.
    lastInboxId_ = std::max(lastInboxId_, note.Id);
    inbox_.emplace(note.Id, std::move(note));
  }
  // The whole import counts as one commit, like one transaction.
  ++commits_;
  co_return taken;
}

// Sets up test data directly: it ignores failure_ and does not count as a commit.
void MemoryStore::SetTrackingCategories(std::vector<models::TrackingCategory> categories) {
  std::lock_guard lock(mutex_);
  categories_ = std::move(categories);
}

// The error stays in force for later calls until this is called again with nullopt.
void MemoryStore::FailWith(std::optional<common::Error> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

// Writes refused by a condition, a duplicate key or failure_ are not in the count, so a test can
// tell that nothing was written.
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
