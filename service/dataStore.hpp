#pragma once

#include "common/error.hpp"
#include "common/time.hpp"
#include "service/day_kinds.hpp"

#include <boost/asio/awaitable.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace service {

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

  virtual ~DataStore() = default;

  virtual AsyncStatus WriteInboxItem(std::any item) = 0;  // models::Inbox
  virtual AsyncStatus DeleteInboxItem(std::int32_t id) = 0;
  // Hands each note to each, a models::Inbox; after a failure, what was handed is not the
  // whole inbox.
  virtual AsyncStatus GetInboxItems(const RowSink& each) = 0;

  virtual AsyncStatus WriteJournalEntry(std::any entry) = 0;                   // models::Journal
  virtual Async<std::any> GetJournalEntryForDate(common::TimePoint date) = 0;  // models::Journal

  virtual AsyncStatus WritePlanDay(std::any plan) = 0;                      // models::PlanDay
  virtual Async<std::any> GetPlanDayForDate(common::TimePoint date) = 0;    // models::PlanDay
  virtual AsyncStatus WritePlanWeek(std::any plan) = 0;                     // models::PlanWeek
  virtual Async<std::any> GetPlanWeekForDate(common::TimePoint date) = 0;   // models::PlanWeek
  virtual AsyncStatus WritePlanMonth(std::any plan) = 0;                    // models::PlanMonth
  virtual Async<std::any> GetPlanMonthForDate(common::TimePoint date) = 0;  // models::PlanMonth

  // std::vector<models::TrackingCategory>
  virtual Async<std::any> GetTrackingCategories() = 0;
  // std::vector<models::TrackingItem>
  virtual Async<std::any> GetTrackingItemsForDate(common::TimePoint date) = 0;
  // std::vector<models::TrackingItem>
  virtual AsyncStatus WriteTrackingItems(std::any items) = 0;

  // The dates from first to last (both included) that hold a journal entry, a day plan or
  // a tracked value that is not empty, in date order.
  virtual Async<std::vector<DayKinds>> GetDayKinds(common::TimePoint first,
                                                   common::TimePoint last) = 0;

  // The names of the tables the store needs and does not find, in a fixed order; none
  // when it has them all. An error when it cannot tell.
  virtual Async<std::vector<std::string>> MissingTables() = 0;
};

}  // namespace service
