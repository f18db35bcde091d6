#pragma once

#include "kovoapi/api.hpp"
#include "mapping/mapper.hpp"
#include "service/datastore/dataStore.hpp"

#include <memory>
#include <string>

namespace service {

// Search over the store: parameters it cannot take are answered 400, a store that cannot
// search 501, a store failure 500.
class SearchApiService : public kovoapi::SearchApiServicer {
 public:
  SearchApiService(std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

  kovoapi::ServiceAwaitable SearchRecords(kovoapi::QueryValues query) override;

 private:
  std::shared_ptr<DataStore> ds;
  std::shared_ptr<const mapping::Mapper> mapper;
};

std::shared_ptr<kovoapi::SearchApiServicer> NewSearchApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

}  // namespace service
