#pragma once

#include "http/body_pieces.hpp"
#include "kovoapi/json_list_writer.hpp"
#include "kovoapi/model_archive.hpp"

namespace kovoapi {

// Writes an archive as one JSON document while its records come: each list is written into
// pieces of its own as its elements arrive, in any interleaving, and the lists are joined
// once at the end, so the text is held once and no record is kept.
class ArchiveJsonWriter {
 public:
  // The day's records go to the ends of their lists.
  void Day(const ArchiveDay& day);
  void Week(const PlanWeek& week) { weekPlans_.Add(week); }
  void Category(const TrackingCategory& category) { categories_.Add(category); }
  void Note(const InboxItem& note) { inbox_.Add(note); }

  // The document, every list in the order of the form's keys.
  BodyPieces Finish() &&;

 private:
  JsonListWriter journal_, dayPlans_, weekPlans_, tracking_, categories_, inbox_;
};

}  // namespace kovoapi
