#pragma once

#include "http/body_pieces.hpp"
#include "kovoapi/model_archive.hpp"

#include <string>
#include <string_view>

namespace kovoapi {

// Writes an archive as one Markdown document while its records come, for reading: a section
// per date (its journal entry, its day plan and its tracked values, each part only when it
// holds something), then the week plans and the inbox. Days come in date order and go out at
// once; weeks and notes are written into pieces of their own and follow at the end. Every
// text is escaped, so that what was written shows as written and never as markup.
class ArchiveMarkdownWriter {
 public:
  ArchiveMarkdownWriter();

  void Day(const ArchiveDay& day);
  void Week(const PlanWeek& week);
  // The categories are the tracked values' names already; the document does not list them.
  void Category(const TrackingCategory&) {}
  void Note(const InboxItem& note);

  BodyPieces Finish() &&;

 private:
  BodyPieces days_, weeks_, inbox_;
  std::string text_;  // the text of one record, its room kept from one to the next
};

// The text with every character that Markdown could take for markup escaped by a backslash,
// and each line break followed by indent, so that a list item's lines stay in the item.
void AppendMarkdownText(std::string& out, std::string_view text, std::string_view indent = "");

}  // namespace kovoapi
