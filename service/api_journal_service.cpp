/*
 * Reads and writes the journal entry of a date. Both paths parse the date first, so a bad one ends
 * in 400 before the store is touched, and the mapper converts the record on its way in or out. The
 * version travels beside the record: a read passes it to ReadAnswer, and a write has the store
 * test the caller's condition.
 */
#include "service/api_journal_service.hpp"

#include "common/any_cast.hpp"
#include "kovoapi/helpers.hpp"
#include "service/versioned_answer.hpp"

#include <any>
#include <utility>

namespace service {

using common::Take;

JournalApiService::JournalApiService(std::shared_ptr<DataStore> ds,
                                     std::shared_ptr<const mapping::Mapper> mapper)
    : ds(std::move(ds)), mapper(std::move(mapper)) {}

// The date is not looked at, so even an unreadable one is answered 501 here.
kovoapi::ServiceAwaitable JournalApiService::DeleteJournalEntryForDate(std::string) {
  co_return kovoapi::ServiceResult{
      kovoapi::Response(501), common::Error("DeleteJournalEntryForDate method not implemented")};
}

kovoapi::ServiceAwaitable JournalApiService::GetJournalEntryForDate(std::string date) {
  common::Result<common::TimePoint> day = mapper->StringToDate(date);
  if (!day) co_return kovoapi::ServiceResult{kovoapi::Response(400), day.error()};
  common::Result<Versioned> stored = co_await ds->GetJournalEntryForDate(*day);
  if (!stored) co_return kovoapi::ServiceResult{kovoapi::Response(500), stored.error()};
  // Only the record is moved out; the version stays in stored for the answer below. A date without
  // an entry comes here too, as a record with only its key and an empty version.
  auto entry = Take<kovoapi::JournalEntry>(mapper->JournalDsToApi(std::move(stored->record)),
                                           "GetJournalEntryForDate");
  co_return ReadAnswer(kovoapi::Response(200, entry), stored->version);
}

kovoapi::ServiceAwaitable JournalApiService::WriteJournalEntry(kovoapi::JournalEntry journalEntry,
                                                               common::Precondition condition) {
  // An unreadable date is refused; the entry is stored under the date parsed here.
  common::Result<common::TimePoint> day = mapper->StringToDate(journalEntry.Date);
  if (!day) co_return kovoapi::ServiceResult{kovoapi::Response(400), day.error()};
  common::Result<Written> written = co_await ds->WriteJournalEntry(
      mapper->JournalApiToDs(std::move(journalEntry), *day), std::move(condition));
  // The whole result goes on, so a store failure and an unmet condition are both left to
  // WriteAnswer.
  co_return WriteAnswer(written);
}

std::shared_ptr<kovoapi::JournalApiServicer> NewJournalApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper) {
  return std::make_shared<JournalApiService>(std::move(ds), std::move(mapper));
}

}  // namespace service
