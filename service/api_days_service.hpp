#pragma once

#include "kovoapi/api.hpp"
#include "mapping/mapper.hpp"
#include "service/datastore/dataStore.hpp"

#include <memory>
#include <string>

namespace service {

// The overview of days over the store: a span that is no pair of dates in order, at most
// a year apart, is answered 400; a store failure 500.
class DaysApiService : public kovoapi::DaysApiServicer {
 public:
  DaysApiService(std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

  kovoapi::ServiceAwaitable GetDayOverview(std::string from, std::string to) override;

 private:
  std::shared_ptr<DataStore> ds;
  std::shared_ptr<const mapping::Mapper> mapper;
};

std::shared_ptr<kovoapi::DaysApiServicer> NewDaysApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

}  // namespace service
