#pragma once

#include "common/error.hpp"
#include "common/precondition.hpp"
#include "common/time.hpp"
#include "service/datastore/day_kinds.hpp"
#include "service/datastore/search_hit.hpp"
#include "service/datastore/stored_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace service {

// A record read with its version (see common::Precondition); the version is empty when
// no record is stored and the record holds only its key.
struct Versioned {
  // Not an aggregate: one made of a single value would be made of an error as well, and a
  // failed read could not be told from one that read it.
  Versioned(std::any record, std::string version)
      : record(std::move(record)), version(std::move(version)) {}

  std::any record;
  std::string version;
};

// What became of a write with a precondition: made or not, and the version stored after
// it; when not made, the version that failed the precondition, read after it failed.
struct Written {
  bool made = true;
  std::string version;
};

// The store the services hold. Records cross it type-erased: each write takes
// exactly the stored record (or list of them) that its comment names, and each
// read gives one such value. Another type is a programming error: the operation
// throws std::logic_error at its type test.
class DataStore {
 public:
  // Takes the rows of a read one at a time, as they come from the database, so that the
  // read is never held whole.
  using RowSink = std::function<void(std::any row)>;
  template <class T>
  using Async = boost::asio::awaitable<common::Result<T>>;
  using AsyncStatus = boost::asio::awaitable<common::Status>;
  // A write made only where its precondition holds, checked and made as one step: of
  // concurrent writes with the same version required, one at most is made.
  using AsyncWrite = Async<Written>;

  virtual ~DataStore() = default;

  // models::Inbox; gives the number the note is stored under, the one drawn for it when it
  // came without.
  virtual Async<std::int32_t> WriteInboxItem(std::any item) = 0;
  virtual AsyncStatus DeleteInboxItem(std::int32_t id) = 0;
  // Hands each note to each, a models::Inbox; after a failure, what was handed is not the
  // whole inbox.
  virtual AsyncStatus GetInboxItems(const RowSink& each) = 0;

  // models::Journal
  virtual AsyncWrite WriteJournalEntry(std::any entry, common::Precondition condition) = 0;
  virtual Async<Versioned> GetJournalEntryForDate(common::TimePoint date) = 0;

  // models::PlanDay
  virtual AsyncWrite WritePlanDay(std::any plan, common::Precondition condition) = 0;
  virtual Async<Versioned> GetPlanDayForDate(common::TimePoint date) = 0;
  // models::PlanWeek
  virtual AsyncWrite WritePlanWeek(std::any plan, common::Precondition condition) = 0;
  virtual Async<Versioned> GetPlanWeekForDate(common::TimePoint date) = 0;
  virtual AsyncStatus WritePlanMonth(std::any plan) = 0;                    // models::PlanMonth
  virtual Async<std::any> GetPlanMonthForDate(common::TimePoint date) = 0;  // models::PlanMonth

  // std::vector<models::TrackingCategory>
  virtual Async<std::any> GetTrackingCategories() = 0;
  // std::vector<models::TrackingItem>, every value of the date, under one version
  virtual Async<Versioned> GetTrackingItemsForDate(common::TimePoint date) = 0;
  // std::vector<models::TrackingItem> of one date, whose values of other types stay; the
  // precondition and the versions are those of all the date's values together.
  virtual AsyncWrite WriteTrackingItems(common::TimePoint date, std::any items,
                                        common::Precondition condition) = 0;

  // The dates from first to last (both included) that hold a journal entry, a day plan or
  // a tracked value that is not empty, in date order.
  virtual Async<std::vector<DayKinds>> GetDayKinds(common::TimePoint first,
                                                   common::TimePoint last) = 0;

  // The first date from `from` on that holds a record of the kinds (a journal entry, a day
  // plan, a week plan or a tracked value), saved empty or not; none when no record is that late.
  virtual Async<std::optional<common::TimePoint>> FirstRecordDate(common::TimePoint from,
                                                                  DatedKinds kinds) = 0;
  // Every record of the kinds of the dates first..last (both included); the other lists stay
  // empty.
  virtual Async<DatedRecords> GetDatedRecords(common::TimePoint first, common::TimePoint last,
                                              DatedKinds kinds) = 0;
  // Stores every record in one transaction, unless the store holds a record of one of their
  // dates or numbers already, of the same kind: then it stores nothing and gives those keys,
  // in the order of the kinds and then of the keys. A category whose name is stored already
  // is no such key: the stored one stays as it is.
  virtual Async<std::vector<TakenKey>> ImportRecords(ImportedRecords records) = 0;

  // Why the store cannot search (the database lacks what search needs); none when it can.
  virtual std::optional<common::Error> SearchUnavailable() const = 0;
  // At most query.Limit hits after query.From, in the order of SearchPlace.
  virtual Async<std::vector<SearchHit>> Search(SearchQuery query) = 0;

  // The names of the tables the store needs and does not find, in a fixed order; none
  // when it has them all. An error when it cannot tell.
  virtual Async<std::vector<std::string>> MissingTables() = 0;
};

}  // namespace service
