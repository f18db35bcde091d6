/*
 * Builds the JSON text of an archive piece by piece: the constructor writes the version and the
 * first key, each record goes through Add to the list it belongs to, and Finish closes the rest.
 * Open moves forward through the lists and throws if asked to go back.
 */
#include "kovoapi/archive_json_writer.hpp"

#include "kovoapi/api.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace kovoapi {
namespace {

// The lists in the order of the form's keys after its version.
enum List : std::size_t {
  // These values index keys_, so they must follow the order of ForEachField<Archive> without the
  // version; otherwise records would land under another list's key.
  kJournalList,
  kDayPlanList,
  kWeekPlanList,
  kTrackingList,
  kCategoryList,
  kNoteList
};

}  // namespace

std::vector<unsigned> ArchiveJsonWriter::Passes() {
  using namespace archive_kind;
  // Journal, day plans and tracking need separate passes: in a shared one, the second day's
  // journal would come after the first day's plan and Open would throw.
  return {kJournal, kDayPlan, kWeekPlan, kTracking, kCategory | kNote};
}

ArchiveJsonWriter::ArchiveJsonWriter() {
  ForEachField<Archive>([this](const auto& field) {
    if (field.key == "version") return;
    // The comma can lead every key because the version always stands before the first one.
    std::string key = ",";
    AppendJson(key, field.key);
    key += ':';
    keys_.push_back(std::move(key));
  });
  std::string head = "{\"version\":";
  AppendJson(head, kArchiveVersion);
  out_.Append(head);
  out_.Append(keys_.front());
}

void ArchiveJsonWriter::Open(std::size_t list) {
  if (list < open_) throw std::logic_error("an archive's records came out of its lists' order");
  // Lists passed over are still written, as empty ones: going from 1 to 3 closes 1, opens and
  // closes 2, then opens 3.
  while (open_ < list) {
    out_.Append(std::move(list_).Finish());
    list_ = JsonListWriter();
    out_.Append(keys_[++open_]);
  }
}

void ArchiveJsonWriter::Day(const ArchiveDay& day) {
  if (day.Journal) Add(kJournalList, *day.Journal);
  if (day.Plan) Add(kDayPlanList, *day.Plan);
  if (day.Tracking) Add(kTrackingList, *day.Tracking);
}

void ArchiveJsonWriter::Week(const PlanWeek& week) {
  Add(kWeekPlanList, week);
}

void ArchiveJsonWriter::Category(const TrackingCategory& category) {
  Add(kCategoryList, category);
}

void ArchiveJsonWriter::Note(const InboxItem& note) {
  Add(kNoteList, note);
}

BodyPieces ArchiveJsonWriter::Take() {
  BodyPieces taken = std::exchange(out_, BodyPieces());
  // The list's text must come last, since out_ holds the keys and lists before it.
  taken.Append(list_.Take());
  return taken;
}

BodyPieces ArchiveJsonWriter::Finish() && {
  // Opening the last list first gives an archive without records all its keys too.
  Open(keys_.size() - 1);
  out_.Append(std::move(list_).Finish());
  out_.Append("}");
  return std::move(out_);
}

}  // namespace kovoapi
