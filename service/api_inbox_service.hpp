/*
 * Declares the inbox service, which stands between the API interface and the store and has no
 * state beyond the two objects it shares. Its coroutines use those members while they run, so the
 * service must outlive each awaitable it returned.
 */
#pragma once

#include "kovoapi/api.hpp"
#include "mapping/mapper.hpp"
#include "service/datastore/dataStore.hpp"

#include <cstdint>
#include <memory>

namespace service {

// The inbox operations over the store; every store failure is answered 500.
class InboxApiService : public kovoapi::InboxApiServicer {
 public:
  InboxApiService(std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

  // The answer carries the number the store kept the note under.
  kovoapi::ServiceAwaitable AddInboxItem(kovoapi::InboxItem inboxItem) override;
  kovoapi::ServiceAwaitable DeleteInboxItem(std::int32_t item) override;
  kovoapi::ServiceAwaitable GetInboxItems(
      const kovoapi::RecordSink<kovoapi::InboxItem>& each) override;

 private:
  std::shared_ptr<DataStore> ds;
  std::shared_ptr<const mapping::Mapper> mapper;
};

std::shared_ptr<kovoapi::InboxApiServicer> NewInboxApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

}  // namespace service
