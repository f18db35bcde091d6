#pragma once

#include "kovoapi/api.hpp"
#include "mapping/mapper.hpp"
#include "service/datastore/dataStore.hpp"

#include <memory>
#include <string>

namespace service {

// The journal operations over the store: a date text that does not parse is
// refused before anything is read or written, and store failures answer 500.
class JournalApiService : public kovoapi::JournalApiServicer {
 public:
  JournalApiService(std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

  kovoapi::ServiceAwaitable DeleteJournalEntryForDate(std::string date) override;
  kovoapi::ServiceAwaitable GetJournalEntryForDate(std::string date) override;
  kovoapi::ServiceAwaitable WriteJournalEntry(kovoapi::JournalEntry journalEntry,
                                              common::Precondition condition) override;

 private:
  std::shared_ptr<DataStore> ds;
  std::shared_ptr<const mapping::Mapper> mapper;
};

std::shared_ptr<kovoapi::JournalApiServicer> NewJournalApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

}  // namespace service
