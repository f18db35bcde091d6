/*
 * Turns archive records into Markdown sections, building each record's text in text_ and appending
 * it to out_, from where Take or Finish hands it on. Records that hold nothing leave no heading
 * behind. The headings of the weeks and the inbox are written with their first record, which two
 * flags remember. Unlike the JSON writer, this one does not check the order: a week arriving after
 * a note would simply land below the inbox.
 */
#include "kovoapi/archive_markdown_writer.hpp"

#include "kovoapi/api.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kovoapi {
namespace {

using List = std::optional<std::vector<std::string>>;

// A list that is absent and one that is empty count alike, so neither gets a label.
bool Holds(const List& list) {
  return list && !list->empty();
}

// "Label:" and the list's items, one a line.
void AppendList(std::string& out, std::string_view label, const List& list) {
  if (!Holds(list)) return;
  out += label;
  out += ":\n\n";
  for (const std::string& item : *list) {
    out += "- ";
    AppendMarkdownText(out, item, "  ");
    out += '\n';
  }
  out += '\n';
}

bool Holds(const JournalEntry& e) {
  return Holds(e.Thankful) || Holds(e.LookingForward) || Holds(e.BeenGreat) || Holds(e.DoBetter) ||
         !e.Journal.empty();
}

bool Holds(const PlanDay& p) {
  return Holds(p.Morning) || Holds(p.Midday) || Holds(p.Afternoon) || Holds(p.Evening) ||
         Holds(p.Pleasant) || Holds(p.Reminders);
}

bool Holds(const TrackingEntry& t) {
  return t.Items && !t.Items->empty();
}

}  // namespace

void AppendMarkdownText(std::string& out, std::string_view text, std::string_view indent) {
  // Anywhere: what marks emphasis, code, links, tables, raw HTML and entities. At a line's
  // start also what begins a heading, a list, a quote or a rule, and the full stop or
  // parenthesis after digits, which makes an ordered list.
  constexpr std::string_view kInline = "\\`*_[]<>&|~!";
  // A line starting with = is here because it would turn the line above into a heading.
  constexpr std::string_view kLineStart = "#-+=";
  bool lineStart = true;  // only blanks before, on this line
  bool digits = false;    // only digits since the line's blanks
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A carriage return before a newline is skipped, so the pair makes one break; on its own it
    // counts as a break.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r') {
      // Two blanks end a line without ending the paragraph or the item.
      out += "  \n";
      out += indent;
      lineStart = true;
      digits = false;
      continue;
    }
    // For example, "12) x" becomes "12\) x", since only digits precede the parenthesis, while the
    // full stop in "v1." stays as it is because a letter came first.
    const bool escaped = kInline.find(c) != std::string_view::npos ||
                         (lineStart && kLineStart.find(c) != std::string_view::npos) ||
                         (digits && (c == '.' || c == ')'));
    if (escaped) out += '\\';
    out += c;
    const bool digit = c >= '0' && c <= '9';
    // Must be updated before lineStart: the first digit of a line counts only because lineStart is
    // still true from before it.
    digits = digit && (lineStart || digits);
    lineStart = lineStart && (c == ' ' || c == '\t');
  }
}

std::vector<unsigned> ArchiveMarkdownWriter::Passes() {
  using namespace archive_kind;
  // The three kinds of a day share a pass so that they arrive together in one ArchiveDay and under
  // one date heading.
  return {kJournal | kDayPlan | kTracking, kWeekPlan | kNote};
}

ArchiveMarkdownWriter::ArchiveMarkdownWriter() {
  // Written at construction, so even an archive without records has its title.
  out_.Append("# Planner\n\n");
}

void ArchiveMarkdownWriter::Day(const ArchiveDay& day) {
  // Presence is tested before content, and the sections below dereference a part only when its
  // flag is set.
  const bool journal = day.Journal && Holds(*day.Journal);
  const bool plan = day.Plan && Holds(*day.Plan);
  const bool tracking = day.Tracking && Holds(*day.Tracking);
  if (!journal && !plan && !tracking) return;
  text_ = "## " + day.Date + "\n\n";
  if (journal) {
    const JournalEntry& e = *day.Journal;
    text_ += "### Journal\n\n";
    AppendList(text_, "Thankful for", e.Thankful);
    AppendList(text_, "Looking forward to", e.LookingForward);
    AppendList(text_, "Been great", e.BeenGreat);
    AppendList(text_, "Do better", e.DoBetter);
    if (!e.Journal.empty()) {
      AppendMarkdownText(text_, e.Journal);
      text_ += "\n\n";
    }
  }
  if (plan) {
    const PlanDay& p = *day.Plan;
    text_ += "### Plan\n\n";
    AppendList(text_, "Morning", p.Morning);
    AppendList(text_, "Midday", p.Midday);
    AppendList(text_, "Afternoon", p.Afternoon);
    AppendList(text_, "Evening", p.Evening);
    AppendList(text_, "Pleasant", p.Pleasant);
    AppendList(text_, "Reminders", p.Reminders);
  }
  if (tracking) {
    text_ += "### Tracking\n\n";
    // Items is known to be present here, because Holds has checked it for the tracking flag.
    for (const TrackingItem& item : *day.Tracking->Items) {
      text_ += "- ";
      AppendMarkdownText(text_, item.Type, "  ");
      text_ += ": ";
      AppendMarkdownText(text_, item.Value, "  ");
      text_ += '\n';
    }
    text_ += '\n';
  }
  out_.Append(text_);
}

void ArchiveMarkdownWriter::Week(const PlanWeek& week) {
  // Returning before the flag is touched leaves the Weeks heading to the first week that has
  // items.
  if (!week.Items || week.Items->empty()) return;
  text_ = weeks_ ? "" : "# Weeks\n\n";
  weeks_ = true;
  text_ += "## Week of " + week.Date + "\n\n";
  for (const PlanWeekItem& item : *week.Items) {
    text_ += "- ";
    AppendMarkdownText(text_, item.Item, "  ");
    // An item "Run" done 2 times out of 5 reads "- Run (2 of 5 done)".
    text_ +=
        " (" + std::to_string(item.NumDone) + " of " + std::to_string(item.NumTodo) + " done)\n";
  }
  text_ += '\n';
  out_.Append(text_);
}

void ArchiveMarkdownWriter::Note(const InboxItem& note) {
  // No blank line follows a note, so all notes form one list; note 7 reads "- 7: " and its text.
  text_ = inbox_ ? "- " : "# Inbox\n\n- ";
  inbox_ = true;
  text_ += std::to_string(note.Id);
  text_ += ": ";
  AppendMarkdownText(text_, note.Item, "  ");
  text_ += '\n';
  out_.Append(text_);
}

BodyPieces ArchiveMarkdownWriter::Finish() && {
  // Ends the inbox list with the blank line that the other sections write for themselves.
  if (inbox_) out_.Append("\n");
  return std::move(out_);
}

}  // namespace kovoapi
