/*
 * Checks a journal entry by handing it to the shared CheckRequired.
 */
#include "kovoapi/model_journal_entry.hpp"

#include "kovoapi/helpers.hpp"

namespace kovoapi {

common::Status AssertJournalEntryRequired(const JournalEntry& obj) {
  return CheckRequired(obj);
}

}  // namespace kovoapi
