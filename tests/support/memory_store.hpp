#pragma once

#include "common/error.hpp"
#include "common/time.hpp"
#include "database/models/inbox.hpp"
#include "database/models/journal.hpp"
#include "database/models/plan.hpp"
#include "database/models/tracking.hpp"
#include "service/datastore/dataStore.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A DataStore that keeps its rows in memory, for running the services, the
// controllers and the router without a database. It answers as the PostgreSQL
// store does: upserts replace the whole row of their key, an inbox note with
// id 0 takes the next number of a sequence of its own, a tracking list with two
// items of one key is refused whole, deleting a missing note is no error, a
// read by date of a missing row gives the record holding only its date and no
// error, except for month plans, whose miss is the error "record not found".
// JSON documents are kept as written (the database would normalise
// their white space and key order). Versions follow from the content as the
// database's do, though they are other texts, and a write whose precondition
// fails changes nothing. Safe to use from several threads.
class MemoryStore final : public service::DataStore {
 public:
  Async<std::int32_t> WriteInboxItem(std::any item) override;
  AsyncStatus DeleteInboxItem(std::int32_t id) override;
  AsyncStatus GetInboxItems(const RowSink& each) override;

  AsyncWrite WriteJournalEntry(std::any entry, common::Precondition condition) override;
  Async<service::Versioned> GetJournalEntryForDate(common::TimePoint date) override;

  AsyncWrite WritePlanDay(std::any plan, common::Precondition condition) override;
  Async<service::Versioned> GetPlanDayForDate(common::TimePoint date) override;
  AsyncWrite WritePlanWeek(std::any plan, common::Precondition condition) override;
  Async<service::Versioned> GetPlanWeekForDate(common::TimePoint date) override;
  AsyncStatus WritePlanMonth(std::any plan) override;
  Async<std::any> GetPlanMonthForDate(common::TimePoint date) override;

  Async<std::any> GetTrackingCategories() override;
  Async<service::Versioned> GetTrackingItemsForDate(common::TimePoint date) override;
  AsyncWrite WriteTrackingItems(common::TimePoint date, std::any items,
                                common::Precondition condition) override;
  Async<std::vector<service::DayKinds>> GetDayKinds(common::TimePoint first,
                                                    common::TimePoint last) override;
  Async<std::optional<common::TimePoint>> FirstRecordDate(common::TimePoint from,
                                                          service::DatedKinds kinds) override;
  Async<service::DatedRecords> GetDatedRecords(common::TimePoint first, common::TimePoint last,
                                               service::DatedKinds kinds) override;
  // Every record or none, as one transaction would; a taken note number also moves the
  // sequence past the largest number imported.
  Async<std::vector<service::TakenKey>> ImportRecords(service::ImportedRecords records) override;
  // Searching is what this store cannot do, as a database without the extension it needs.
  std::optional<common::Error> SearchUnavailable() const override;
  Async<std::vector<service::SearchHit>> Search(service::SearchQuery query) override;
  // None, as the store holds every table; while failing, the error.
  Async<std::vector<std::string>> MissingTables() override;

  // The categories, which only the database's owner fills in.
  void SetTrackingCategories(std::vector<models::TrackingCategory> categories);

  // While set, every operation fails with this error the way the PostgreSQL
  // store does with the database gone: writes, deletes, list reads and the
  // month read give it, the other reads by date give the record holding only
  // its date and no error. Nothing is changed while failing.
  void FailWith(std::optional<common::Error> error);

  // How many writes and deletes have succeeded so far: what a refused
  // request must leave as it was.
  std::size_t commits() const;

  // The rows now held, for checking what reached the store.
  std::vector<models::Inbox> inbox() const;
  std::optional<models::Journal> journal(common::TimePoint date) const;
  std::optional<models::PlanDay> planDay(common::TimePoint date) const;
  std::optional<models::PlanWeek> planWeek(common::TimePoint date) const;
  std::optional<models::PlanMonth> planMonth(common::TimePoint date) const;
  std::vector<models::TrackingItem> trackingItems() const;

 private:
  template <class Record>
  AsyncWrite Upsert(std::map<common::TimePoint, Record>& rows, std::any value,
                    common::Precondition condition, const char* operation);
  template <class Record>
  Async<service::Versioned> ReadByDate(const std::map<common::TimePoint, Record>& rows,
                                       common::TimePoint date);
  // Under the lock.
  std::vector<models::TrackingItem> ItemsOf(common::TimePoint date) const;
  std::string VersionOfItems(common::TimePoint date) const;
  template <class Record>
  std::optional<Record> Find(const std::map<common::TimePoint, Record>& rows,
                             common::TimePoint date) const;

  mutable std::mutex mutex_;
  std::optional<common::Error> failure_;
  std::size_t commits_ = 0;
  std::int32_t lastInboxId_ = 0;
  std::map<std::int32_t, models::Inbox> inbox_;
  std::map<common::TimePoint, models::Journal> journals_;
  std::map<common::TimePoint, models::PlanDay> planDays_;
  std::map<common::TimePoint, models::PlanWeek> planWeeks_;
  std::map<common::TimePoint, models::PlanMonth> planMonths_;
  std::vector<models::TrackingCategory> categories_;
  std::map<std::pair<common::TimePoint, std::string>, models::TrackingItem> trackingItems_;
};

}  // namespace test_support
