/*
 * Exports records to a sink in small steps and imports a whole archive through one store call. An
 * export object walks its passes: each Next does one step of dated records, categories or notes,
 * and the caller repeats it until Done. An import checks the version, maps each list to its stored
 * form, and refuses at the first bad date or repeated key it meets, so the store is reached only
 * once everything has been mapped. Outcomes travel as a status code with an optional error.
 */
#include "service/api_archive_service.hpp"

#include "common/any_cast.hpp"
#include "kovoapi/helpers.hpp"
#include "kovoapi/model_tracking_categories.hpp"

#include <algorithm>
#include <any>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace service {
namespace {

using common::Take;
using common::TimePoint;
using kovoapi::Response;
using kovoapi::ServiceResult;

// The dates read at once: a quarter of a year.
constexpr auto kSpan = std::chrono::days(92);
// The dates a date text can name.
const TimePoint kFirstDate{std::chrono::sys_days{std::chrono::year{0} / 1 / 1}};
// The export cuts its spans off here, and reaching this date ends the dated step. It also keeps
// years within four digits, which the comparison of date texts in HandOut relies on.
const TimePoint kLastDate{std::chrono::sys_days{std::chrono::year{9999} / 12 / 31}};
// The taken keys a refusal names; the rest it counts.
constexpr std::size_t kNamedKeys = 20;

ServiceResult Refused(std::string text) {
  return ServiceResult{Response(400), common::Error(std::move(text))};
}

// For errors that come from the store; the error is passed on as it came.
ServiceResult Failed(common::Error error) {
  return ServiceResult{Response(500), std::move(error)};
}

// The date of each record of a list, once: a date given twice, or one that is no calendar
// date, refuses the import.
class Dates {
 public:
  Dates(const mapping::Mapper& mapper, std::string_view kind) : mapper_(mapper), kind_(kind) {}

  common::Result<TimePoint> Of(const std::string& text) {
    common::Result<TimePoint> day = mapper_.StringToDate(text);
    // The set holds parsed dates, not texts, so two texts that parse to the same day count as a
    // repeat. A text that does not parse is never entered, and its own error is returned.
    if (day && !seen_.insert(*day).second)
      return common::Error("the archive holds more than one " + std::string(kind_) + " of " + text);
    return day;
  }

 private:
  // A reference and a view, neither owned: the mapper and the kind's text must outlive this
  // object. Its users keep it within one call and pass string literals as the kind.
  const mapping::Mapper& mapper_;
  std::string_view kind_;
  std::set<TimePoint> seen_;
};

// The 400 of a failed date: a date that names no day keeps its kind, for its log line.
ServiceResult Refused(common::Error error) {
  return ServiceResult{Response(400), std::move(error)};
}

// A key with a date is named by the date as the mapper writes it, any other by its number.
std::string KeyText(const TakenKey& key, const mapping::Mapper& mapper) {
  std::string text = key.Kind + " ";
  if (key.Date) return text + mapper.DateToString(*key.Date);
  return text + std::to_string(key.Number);
}

std::string TakenText(const std::vector<TakenKey>& taken, const mapping::Mapper& mapper) {
  std::string text =
      "the database holds records of the archive's keys already, so nothing was "
      "imported: ";
  for (std::size_t i = 0; i < taken.size() && i < kNamedKeys; ++i) {
    if (i > 0) text += ", ";
    text += KeyText(taken[i], mapper);
  }
  // With 23 taken keys the first 20 are named and the text ends in " and 3 more".
  if (taken.size() > kNamedKeys)
    text += " and " + std::to_string(taken.size() - kNamedKeys) + " more";
  return text;
}

// Moves the list out and empties the optional, so the archive no longer holds the records and they
// are freed when the caller's loop ends. The reset is needed because an optional that was moved
// from still holds a value. A missing list comes out empty, so it imports as no records.
template <class T>
std::vector<T> Taken(std::optional<std::vector<T>>& list) {
  std::vector<T> out = list ? std::move(*list) : std::vector<T>{};
  list.reset();
  return out;
}

// Each record of the list in its stored form, under its date, into out; the refusal of a
// date that is no calendar date or comes twice.
template <class Record, class Stored>
std::optional<ServiceResult> MapDated(std::optional<std::vector<Record>>& list,
                                      const mapping::Mapper& mapper, std::string_view kind,
                                      const Stored& stored, std::vector<std::any>& out) {
  // One Dates for each list, so a day may appear once among the journal entries and again among
  // the day plans.
  Dates dates(mapper, kind);
  for (Record& record : Taken(list)) {
    common::Result<TimePoint> day = dates.Of(record.Date);
    if (!day) return Refused(day.error());
    // The date was parsed before the record is moved away here. Records mapped before a later
    // refusal stay in out, and the caller drops them.
    out.push_back(stored(std::move(record), *day));
  }
  return std::nullopt;
}

// An export's passes, one step at a time: the dated records of a span of dates, then the
// categories, then the notes, each step only for the kinds its pass names.
class RecordsExport : public kovoapi::ArchiveExport {
 public:
  RecordsExport(std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper,
                std::vector<unsigned> passes)
      : ds_(std::move(ds)), mapper_(std::move(mapper)), passes_(std::move(passes)) {}

  kovoapi::ServiceAwaitable Next(const kovoapi::ArchiveSink& sink) override;
  // True from the start when there are no passes.
  bool Done() const override { return pass_ == passes_.size(); }

 private:
  enum class Step { kDated, kCategories, kNotes };

  // The span's records to the sink, merged into days.
  void HandOut(DatedRecords records, const kovoapi::ArchiveSink& sink) const;
  // The step after this one: the next pass's first after the notes.
  void Advance();

  std::shared_ptr<DataStore> ds_;
  std::shared_ptr<const mapping::Mapper> mapper_;
  std::vector<unsigned> passes_;
  std::size_t pass_ = 0;
  Step step_ = Step::kDated;
  TimePoint from_ = kFirstDate;  // the first date the pass has not read yet
};

void RecordsExport::Advance() {
  if (step_ == Step::kDated) {
    step_ = Step::kCategories;
  } else if (step_ == Step::kCategories) {
    step_ = Step::kNotes;
  } else {
    step_ = Step::kDated;
    // Each pass reads the dates from the beginning; left where it was, the next pass would miss
    // the records of the earlier spans.
    from_ = kFirstDate;
    ++pass_;
  }
}

void RecordsExport::HandOut(DatedRecords records, const kovoapi::ArchiveSink& sink) const {
  const mapping::Mapper* mapper = mapper_.get();
  std::vector<kovoapi::JournalEntry> journals;
  std::vector<kovoapi::PlanDay> plans;
  std::vector<kovoapi::TrackingEntry> tracking;
  for (std::any& row : records.Journals)
    journals.push_back(
        Take<kovoapi::JournalEntry>(mapper->JournalDsToApi(std::move(row)), "Export"));
  // Frees the stored rows before the next kind is mapped, so the span is not held in both forms
  // for all kinds at once.
  records.Journals.clear();
  for (std::any& row : records.DayPlans)
    plans.push_back(Take<kovoapi::PlanDay>(mapper->PlanDayDsToApi(std::move(row)), "Export"));
  records.DayPlans.clear();
  for (std::any& rows : records.Tracking)
    tracking.push_back(
        Take<kovoapi::TrackingEntry>(mapper->TrackingEntryDbToApi(std::move(rows)), "Export"));
  records.Tracking.clear();
  // Three lists in date order merged into days; a date text of four-digit years sorts as its
  // date does.
  std::size_t j = 0, p = 0, t = 0;
  // Each round finds the earliest date among the heads of the three lists and sends one day with
  // the records of that date. Journals of 1 and 3 May and a plan of 3 May give two days: the first
  // with a journal alone, the second with both. The lists must arrive sorted by date, or records
  // of one day would be sent apart.
  while (j < journals.size() || p < plans.size() || t < tracking.size()) {
    std::string date;
    const auto earliest = [&date](const std::string& candidate) {
      if (date.empty() || candidate < date) date = candidate;
    };
    if (j < journals.size()) earliest(journals[j].Date);
    if (p < plans.size()) earliest(plans[p].Date);
    if (t < tracking.size()) earliest(tracking[t].Date);
    kovoapi::ArchiveDay day{date, std::nullopt, std::nullopt, std::nullopt};
    // An index moves on only when its head has this date; a later record waits for its own round.
    // The date is a copy, so moving a record out does not disturb the comparisons that follow.
    if (j < journals.size() && journals[j].Date == date) day.Journal = std::move(journals[j++]);
    if (p < plans.size() && plans[p].Date == date) day.Plan = std::move(plans[p++]);
    if (t < tracking.size() && tracking[t].Date == date) day.Tracking = std::move(tracking[t++]);
    sink.Day(day);
  }
  for (std::any& row : records.WeekPlans)
    sink.Week(Take<kovoapi::PlanWeek>(mapper->PlanWeekDsToApi(std::move(row)), "Export"));
}

kovoapi::ServiceAwaitable RecordsExport::Next(const kovoapi::ArchiveSink& sink) {
  using namespace kovoapi::archive_kind;
  // Throws once the last pass is finished, so Next must not be called when Done is true.
  const unsigned kinds = passes_.at(pass_);
  const DatedKinds dated{(kinds & kJournal) != 0, (kinds & kDayPlan) != 0, (kinds & kWeekPlan) != 0,
                         (kinds & kTracking) != 0};
  if (step_ == Step::kDated && (kinds & (kJournal | kDayPlan | kWeekPlan | kTracking))) {
    // Starts the span at the first date that has a record, not at from_, so a long stretch without
    // records is skipped instead of being read span by span.
    common::Result<std::optional<TimePoint>> first = co_await ds_->FirstRecordDate(from_, dated);
    // A failure returns before from_ or the step changes, so another call would try the same step
    // again.
    if (!first) co_return Failed(first.error());
    if (*first) {
      // Both ends belong to the span, hence the day taken off: a first date of 1 January 2024
      // gives 1 April 2024 as the last, 92 days in all, and the next call looks from 2 April on.
      const TimePoint last = std::min(**first + kSpan - std::chrono::days(1), kLastDate);
      common::Result<DatedRecords> records = co_await ds_->GetDatedRecords(**first, last, dated);
      if (!records) co_return Failed(records.error());
      HandOut(std::move(*records), sink);
      // Dates remain, so the step stays as it is and the next call goes on from the day after.
      // When the span touches the last date, or no record was found, control falls through to
      // Advance.
      if (last < kLastDate) {
        from_ = last + std::chrono::days(1);
        co_return ServiceResult{Response(200), std::nullopt};
      }
    }
  } else if (step_ == Step::kCategories && (kinds & kCategory)) {
    common::Result<std::any> stored = co_await ds_->GetTrackingCategories();
    if (!stored) co_return Failed(stored.error());
    auto categories = Take<kovoapi::TrackingCategories>(
        mapper_->TrackingCategoriesDbToApi(std::move(*stored)), "Export");
    if (categories.Categories)
      for (const kovoapi::TrackingCategory& category : *categories.Categories)
        sink.Category(category);
  } else if (step_ == Step::kNotes && (kinds & kNote)) {
    // Takes the notes one row at a time and passes each straight on, so they are not gathered into
    // a list here. It refers to the sink and to this object, which must both last until the
    // awaited read is done.
    const DataStore::RowSink note = [&](std::any row) {
      sink.Note(Take<kovoapi::InboxItem>(mapper_->InboxDsToApi(std::move(row)), "Export"));
    };
    const common::Status notes = co_await ds_->GetInboxItems(note);
    // Any notes passed to the sink before the failure have already gone out.
    if (!notes) co_return Failed(notes.error());
  }
  // Also reached when the pass does not name the step's kinds: such a call sends nothing, moves
  // one step on and still answers 200.
  Advance();
  co_return ServiceResult{Response(200), std::nullopt};
}

}  // namespace

ArchiveApiService::ArchiveApiService(std::shared_ptr<DataStore> ds,
                                     std::shared_ptr<const mapping::Mapper> mapper)
    : ds(std::move(ds)), mapper(std::move(mapper)) {}

std::unique_ptr<kovoapi::ArchiveExport> ArchiveApiService::ExportRecords(
    std::vector<unsigned> passes) {
  // The export shares ownership of the store and the mapper, so it can outlive this service.
  return std::make_unique<RecordsExport>(ds, mapper, std::move(passes));
}

kovoapi::ServiceAwaitable ArchiveApiService::ImportRecords(kovoapi::Archive archive) {
  if (archive.Version != kovoapi::kArchiveVersion)
    co_return Refused("the archive is of version " + std::to_string(archive.Version) +
                      "; this server reads version " + std::to_string(kovoapi::kArchiveVersion));
  ImportedRecords records;
  const mapping::Mapper& m = *mapper;
  std::optional<ServiceResult> refused = MapDated(
      archive.Journal, m, "journal entry",
      [&m](auto entry, TimePoint day) { return m.JournalApiToDs(std::move(entry), day); },
      records.Dated.Journals);
  // Each list is mapped only while nothing has been refused, so the answer tells of the first
  // fault in the order journal, day plans, week plans.
  if (!refused)
    refused = MapDated(
        archive.DayPlans, m, "day plan",
        [&m](auto plan, TimePoint day) { return m.PlanDayApiToDs(std::move(plan), day); },
        records.Dated.DayPlans);
  if (!refused)
    refused = MapDated(
        archive.WeekPlans, m, "week plan",
        [&m](auto plan, TimePoint day) { return m.PlanWeekApiToDs(std::move(plan), day); },
        records.Dated.WeekPlans);
  if (refused) co_return std::move(*refused);
  {
    Dates dates(*mapper, "tracking entry");
    for (kovoapi::TrackingEntry& entry : Taken(archive.Tracking)) {
      // The date is checked and remembered before the entry's values are looked at, so an empty
      // entry with a bad date, or with the date of another entry, still refuses the import.
      common::Result<TimePoint> day = dates.Of(entry.Date);
      if (!day) co_return Refused(day.error());
      if (const std::string* type = kovoapi::RepeatedType(entry))
        co_return Refused("the tracking entry of " + entry.Date +
                          " holds more than one value of type \"" + *type + "\"");
      // An entry without values stores nothing, and so takes no date.
      if (!entry.Items || entry.Items->empty()) continue;
      records.Dated.Tracking.push_back(mapper->TrackingEntryApiToDb(std::move(entry), *day));
    }
  }
  {
    std::unordered_set<std::string> names;
    for (kovoapi::TrackingCategory& category : Taken(archive.TrackingCategories)) {
      // The set keeps its own copy of the name, so the category can be moved into the mapper
      // afterwards.
      if (!names.insert(category.Name).second)
        co_return Refused("the archive holds more than one tracking category named " +
                          kovoapi::ToJson(category.Name));
      records.Categories.push_back(mapper->TrackingCategoryApiToDb(std::move(category)));
    }
  }
  {
    std::unordered_set<std::int32_t> numbers;
    for (kovoapi::InboxItem& note : Taken(archive.Inbox)) {
      // Notes are told apart by number alone; two with the same text but different numbers are
      // both imported.
      if (!numbers.insert(note.Id).second)
        co_return Refused("the archive holds more than one inbox note numbered " +
                          std::to_string(note.Id));
      records.Notes.push_back(mapper->InboxApiToDs(std::move(note)));
    }
  }
  // The first use of the store in an import: all the checks above work on the archive in memory,
  // so a refusal leaves nothing to undo. The result has three outcomes: an error, a list of keys
  // already taken, or an empty list, which means the records were stored.
  common::Result<std::vector<TakenKey>> taken = co_await ds->ImportRecords(std::move(records));
  if (!taken) co_return Failed(taken.error());
  if (!taken->empty())
    co_return ServiceResult{Response(409), common::Error(TakenText(*taken, *mapper))};
  co_return ServiceResult{Response(200), std::nullopt};
}

std::shared_ptr<kovoapi::ArchiveApiServicer> NewArchiveApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper) {
  return std::make_shared<ArchiveApiService>(std::move(ds), std::move(mapper));
}

}  // namespace service
