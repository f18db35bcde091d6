#pragma once

#include "common/error.hpp"
#include "common/precondition.hpp"
#include "http/http.hpp"
#include "kovoapi/impl.hpp"
#include "kovoapi/model_archive.hpp"
#include "kovoapi/model_inbox_item.hpp"
#include "kovoapi/model_journal_entry.hpp"
#include "kovoapi/model_plan_day.hpp"
#include "kovoapi/model_plan_month.hpp"
#include "kovoapi/model_plan_week.hpp"
#include "kovoapi/model_tracking_entry.hpp"
#include "kovoapi/query.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kovoapi {

// One route: its name (used in the request log), upper-case method, path
// template with variables in braces, and the controller method that handles it.
struct Route {
  std::string Name;
  std::string Method;
  std::string Pattern;
  Handler HandlerFunc;
};

using Routes = std::vector<Route>;

// Implemented by every controller: the routes it serves, in registration order.
class Router {
 public:
  virtual ~Router() = default;
  virtual kovoapi::Routes Routes() const = 0;
};

// What a servicer operation gives: the response, and the error when it failed. The
// operations that write a record take the precondition of the request's If-Match.
struct ServiceResult {
  ImplResponse Response;
  std::optional<common::Error> Err;
};

using ServiceAwaitable = boost::asio::awaitable<ServiceResult>;

// Takes the records of a list one at a time, as they are read, so that the list is never
// held whole as records.
template <class Record>
using RecordSink = std::function<void(const Record&)>;

class DaysApiServicer {
 public:
  virtual ~DaysApiServicer() = default;
  // The dates from..to (texts as sent, at most a year apart) that hold anything.
  virtual ServiceAwaitable GetDayOverview(std::string from, std::string to) = 0;
};

class SearchApiServicer {
 public:
  virtual ~SearchApiServicer() = default;
  // The query's parameters as sent: q, and limit, before, after and cursor when given.
  virtual ServiceAwaitable SearchRecords(QueryValues query) = 0;
};

// Takes the records of an export as they are read: in each pass, the days in date order, each
// with the records of the pass's kinds, the week plans in date order, the categories, and the
// notes by number, these last after everything else. Days and weeks may come interleaved.
struct ArchiveSink {
  RecordSink<ArchiveDay> Day;
  RecordSink<PlanWeek> Week;
  RecordSink<TrackingCategory> Category;
  RecordSink<InboxItem> Note;
};

// The kinds of records an export hands out, as the flags of one pass over them.
namespace archive_kind {
inline constexpr unsigned kJournal = 1u << 0;
inline constexpr unsigned kDayPlan = 1u << 1;
inline constexpr unsigned kWeekPlan = 1u << 2;
inline constexpr unsigned kTracking = 1u << 3;
inline constexpr unsigned kCategory = 1u << 4;
inline constexpr unsigned kNote = 1u << 5;
}  // namespace archive_kind

// An export under way. Each Next hands the next part of the records to the sink (the dated
// records of one span of dates, the categories or the notes, or nothing), so that what it
// holds is one part's records; after a failure what was handed is no answer.
class ArchiveExport {
 public:
  virtual ~ArchiveExport() = default;
  virtual ServiceAwaitable Next(const ArchiveSink& sink) = 0;
  // True once every record has been handed.
  virtual bool Done() const = 0;
};

class ArchiveApiServicer {
 public:
  virtual ~ArchiveApiServicer() = default;
  // An export of every record in passes, one after the other: each pass hands out the kinds
  // of records its flags name (archive_kind), over every date.
  virtual std::unique_ptr<ArchiveExport> ExportRecords(std::vector<unsigned> passes) = 0;
  // Stores every record of the archive, or nothing.
  virtual ServiceAwaitable ImportRecords(Archive archive) = 0;
};

class InboxApiServicer {
 public:
  virtual ~InboxApiServicer() = default;
  virtual ServiceAwaitable AddInboxItem(InboxItem inboxItem) = 0;
  virtual ServiceAwaitable DeleteInboxItem(std::int32_t item) = 0;
  // Hands every note to each; on success the answer is the list of the notes handed, and
  // after a failure what was handed is no answer.
  virtual ServiceAwaitable GetInboxItems(const RecordSink<InboxItem>& each) = 0;
};

class JournalApiServicer {
 public:
  virtual ~JournalApiServicer() = default;
  virtual ServiceAwaitable DeleteJournalEntryForDate(std::string date) = 0;
  virtual ServiceAwaitable GetJournalEntryForDate(std::string date) = 0;
  virtual ServiceAwaitable WriteJournalEntry(JournalEntry journalEntry,
                                             common::Precondition condition) = 0;
};

class PlanApiServicer {
 public:
  virtual ~PlanApiServicer() = default;
  virtual ServiceAwaitable GetPlanDayForDate(std::string date) = 0;
  virtual ServiceAwaitable GetPlanMonthForDate(std::string date) = 0;
  virtual ServiceAwaitable GetPlanWeekForDate(std::string date) = 0;
  virtual ServiceAwaitable SavePlanForDay(PlanDay planDay, common::Precondition condition) = 0;
  virtual ServiceAwaitable SavePlanForMonth(PlanMonth planMonth) = 0;
  virtual ServiceAwaitable SavePlanForWeek(PlanWeek planWeek, common::Precondition condition) = 0;
};

class TrackingApiServicer {
 public:
  virtual ~TrackingApiServicer() = default;
  virtual ServiceAwaitable GetTrackingCategories() = 0;
  virtual ServiceAwaitable GetTrackingEntryForDate(std::string date) = 0;
  virtual ServiceAwaitable WriteTrackingEntry(TrackingEntry trackingEntry,
                                              common::Precondition condition) = 0;
};

}  // namespace kovoapi
