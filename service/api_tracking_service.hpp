/*
 * Declares the tracking service and the factory that returns it as its interface. The coroutines
 * use the store and mapper members while they run, so the service must outlive every awaitable it
 * returned.
 */
#pragma once

#include "kovoapi/api.hpp"
#include "mapping/mapper.hpp"
#include "service/datastore/dataStore.hpp"

#include <memory>
#include <string>

namespace service {

// The tracking categories listed, and the tracked values of a day written and read.
class TrackingApiService : public kovoapi::TrackingApiServicer {
 public:
  TrackingApiService(std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

  kovoapi::ServiceAwaitable GetTrackingCategories() override;
  kovoapi::ServiceAwaitable GetTrackingEntryForDate(std::string date) override;
  // condition is tested against the version of all the date's values, not only of the types sent.
  kovoapi::ServiceAwaitable WriteTrackingEntry(kovoapi::TrackingEntry trackingEntry,
                                               common::Precondition condition) override;

 private:
  std::shared_ptr<DataStore> ds;
  std::shared_ptr<const mapping::Mapper> mapper;
};

std::shared_ptr<kovoapi::TrackingApiServicer> NewTrackingApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

}  // namespace service
