/*
 * Lists the tracking categories, and reads and writes the tracked values of a day. All values of a
 * date share one version, which a read passes on with them and a write can require. Requests with
 * a bad date or a repeated type are answered 400 before the store is asked. A failed read is
 * answered 500; what became of a write is left to WriteAnswer.
 */
#include "service/api_tracking_service.hpp"

#include "common/any_cast.hpp"
#include "kovoapi/helpers.hpp"
#include "kovoapi/model_tracking_categories.hpp"
#include "service/versioned_answer.hpp"

#include <any>
#include <string>
#include <utility>
#include <vector>

namespace service {

using common::Take;
using kovoapi::Response;
using kovoapi::ServiceAwaitable;
using kovoapi::ServiceResult;

TrackingApiService::TrackingApiService(std::shared_ptr<DataStore> ds,
                                       std::shared_ptr<const mapping::Mapper> mapper)
    : ds(std::move(ds)), mapper(std::move(mapper)) {}

ServiceAwaitable TrackingApiService::GetTrackingCategories() {
  auto stored = co_await ds->GetTrackingCategories();
  if (!stored) co_return ServiceResult{Response(500), stored.error()};
  auto categories = Take<kovoapi::TrackingCategories>(
      mapper->TrackingCategoriesDbToApi(std::move(*stored)), "GetTrackingCategories");
  co_return ServiceResult{Response(200, categories), std::nullopt};
}

ServiceAwaitable TrackingApiService::GetTrackingEntryForDate(std::string date) {
  auto day = mapper->StringToDate(date);
  if (!day) co_return ServiceResult{Response(400), day.error()};
  auto stored = co_await ds->GetTrackingItemsForDate(*day);
  if (!stored) co_return ServiceResult{Response(500), stored.error()};
  auto entry = Take<kovoapi::TrackingEntry>(mapper->TrackingEntryDbToApi(std::move(stored->record)),
                                            "GetTrackingEntryForDate");
  // A day without values answers its date as the client named it, with an empty list.
  if (entry.Date.empty()) {
    entry.Date = std::move(date);
    entry.Items.emplace();
  }
  co_return ReadAnswer(Response(200, entry), stored->version);
}

ServiceAwaitable TrackingApiService::WriteTrackingEntry(kovoapi::TrackingEntry trackingEntry,
                                                        common::Precondition condition) {
  // An unreadable date is refused; the values are stored under the date parsed here.
  auto day = mapper->StringToDate(trackingEntry.Date);
  if (!day) co_return ServiceResult{Response(400), day.error()};
  // An entry with the types a, b, a ends here and nothing is stored. The check must come before
  // the entry is moved into the mapper below.
  if (const std::string* type = kovoapi::RepeatedType(trackingEntry)) {
    co_return ServiceResult{
        Response(400),
        common::Error("the entry holds more than one value of type \"" + *type + "\"")};
  }
  // The date is passed on its own too, since an empty list of values would not name one. The
  // condition covers all values of the date, so a change to a type this entry lacks also makes an
  // older required version fail.
  auto written = co_await ds->WriteTrackingItems(
      *day, mapper->TrackingEntryApiToDb(std::move(trackingEntry), *day), std::move(condition));
  co_return WriteAnswer(written);
}

std::shared_ptr<kovoapi::TrackingApiServicer> NewTrackingApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper) {
  return std::make_shared<TrackingApiService>(std::move(ds), std::move(mapper));
}

}  // namespace service
