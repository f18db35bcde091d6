/*
 * Adds, deletes and lists inbox notes by passing each request to the store and turning its result
 * into an answer. A note is mapped to its stored form on the way in. On the way out each row is
 * mapped and handed on at once, so the inbox is not gathered here.
 */
#include "service/api_inbox_service.hpp"

#include "common/any_cast.hpp"
#include "kovoapi/helpers.hpp"

#include <any>
#include <utility>

namespace service {

InboxApiService::InboxApiService(std::shared_ptr<DataStore> ds,
                                 std::shared_ptr<const mapping::Mapper> mapper)
    : ds(std::move(ds)), mapper(std::move(mapper)) {}

kovoapi::ServiceAwaitable InboxApiService::AddInboxItem(kovoapi::InboxItem inboxItem) {
  common::Result<std::int32_t> number =
      co_await ds->WriteInboxItem(mapper->InboxApiToDs(std::move(inboxItem)));
  if (!number) co_return kovoapi::ServiceResult{kovoapi::Response(500), number.error()};
  // The client learns the number a note without one was given.
  kovoapi::ImplResponse added = kovoapi::Response(200);
  added.Stored = *number;
  co_return kovoapi::ServiceResult{std::move(added), std::nullopt};
}

kovoapi::ServiceAwaitable InboxApiService::DeleteInboxItem(std::int32_t item) {
  common::Status deleted = co_await ds->DeleteInboxItem(item);
  if (!deleted) co_return kovoapi::ServiceResult{kovoapi::Response(500), deleted.error()};
  co_return kovoapi::ServiceResult{kovoapi::Response(200), std::nullopt};
}

// each is only a reference, so the caller must keep the sink alive until the awaitable has
// finished.
kovoapi::ServiceAwaitable InboxApiService::GetInboxItems(
    const kovoapi::RecordSink<kovoapi::InboxItem>& each) {
  // The lambda refers to each and to this; it lives in the coroutine's frame and so lasts through
  // the awaited read.
  const DataStore::RowSink mapped = [&](std::any row) {
    each(common::Take<kovoapi::InboxItem>(mapper->InboxDsToApi(std::move(row)), "GetInboxItems"));
  };
  const common::Status read = co_await ds->GetInboxItems(mapped);
  // Notes may have reached each before the failure, so the 500 is what tells the caller that they
  // are not the whole inbox.
  if (!read) {
    co_return kovoapi::ServiceResult{kovoapi::Response(500),
                                     common::Error("Could not get inbox items")};
  }
  co_return kovoapi::ServiceResult{kovoapi::Response(200), std::nullopt};
}

std::shared_ptr<kovoapi::InboxApiServicer> NewInboxApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper) {
  return std::make_shared<InboxApiService>(std::move(ds), std::move(mapper));
}

}  // namespace service
