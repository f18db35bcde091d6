#pragma once

#include "http/body_pieces.hpp"
#include "kovoapi/json_list_writer.hpp"
#include "kovoapi/model_archive.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace kovoapi {

// Writes an archive as one JSON document while its records come, one list after another in
// the order of the form's keys, so the records of a list must come before those of the lists
// after it: the export's Passes bring them so. What is written waits until taken, so the
// writer holds only the text written since, and no record is kept.
class ArchiveJsonWriter {
 public:
  // The passes of an export (archive_kind flags) that hand the records out in this order.
  static std::vector<unsigned> Passes();

  ArchiveJsonWriter();

  // The day's records go to the ends of their lists.
  void Day(const ArchiveDay& day);
  void Week(const PlanWeek& week);
  void Category(const TrackingCategory& category);
  void Note(const InboxItem& note);

  // The text written since the last time, taken.
  BodyPieces Take();
  // The rest of the document, every list closed.
  BodyPieces Finish() &&;

 private:
  template <class T>
  void Add(std::size_t list, const T& element) {
    Open(list);
    list_.Add(element);
  }
  // Closes the list being written and those after it up to list, and opens that one.
  void Open(std::size_t list);

  std::vector<std::string> keys_;  // each list's key as the text before it: ,"key":
  std::size_t open_ = 0;           // the list being written, of keys_
  JsonListWriter list_;
  BodyPieces out_;
};

}  // namespace kovoapi
