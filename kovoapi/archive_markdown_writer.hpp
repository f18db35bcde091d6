#pragma once

#include "http/body_pieces.hpp"
#include "kovoapi/model_archive.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovoapi {

// Writes an archive as one Markdown document while its records come, for reading: a section
// per date (its journal entry, its day plan and its tracked values, each part only when it
// holds something), then the week plans and the inbox. The days come in date order, then the
// weeks, then the notes: the export's Passes bring them so. What is written waits until taken,
// so the writer holds only the text written since. Every text is escaped, so that what was
// written shows as written and never as markup.
class ArchiveMarkdownWriter {
 public:
  // The passes of an export (archive_kind flags) that hand the records out in this order.
  static std::vector<unsigned> Passes();

  ArchiveMarkdownWriter();

  void Day(const ArchiveDay& day);
  void Week(const PlanWeek& week);
  // The categories are the tracked values' names already; the document does not list them.
  void Category(const TrackingCategory&) {}
  void Note(const InboxItem& note);

  // The text written since the last time, taken.
  BodyPieces Take() { return std::exchange(out_, BodyPieces()); }
  // The rest of the document.
  BodyPieces Finish() &&;

 private:
  BodyPieces out_;
  bool weeks_ = false;  // the weeks' heading is written
  bool inbox_ = false;  // the inbox's heading is written
  std::string text_;    // the text of one record, its room kept from one to the next
};

// The text with every character that Markdown could take for markup escaped by a backslash,
// and each line break followed by indent, so that a list item's lines stay in the item.
void AppendMarkdownText(std::string& out, std::string_view text, std::string_view indent = "");

}  // namespace kovoapi
