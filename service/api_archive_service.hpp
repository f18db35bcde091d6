#pragma once

#include "kovoapi/api.hpp"
#include "mapping/mapper.hpp"
#include "service/datastore/dataStore.hpp"

#include <memory>
#include <vector>

namespace service {

// The export and the import of every record over the store. The export reads the dated
// records a span of dates at a time, each pass anew, so what it holds is the records of one
// span; it reads no snapshot, and a write while it runs may or may not be in it. An import is
// refused 400 for an archive of another version, a date that is no calendar date or a key given
// twice, 409 when the store holds a record of one of its keys already, and 500 when the store
// fails; it stores everything or nothing.
class ArchiveApiService : public kovoapi::ArchiveApiServicer {
 public:
  ArchiveApiService(std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

  std::unique_ptr<kovoapi::ArchiveExport> ExportRecords(std::vector<unsigned> passes) override;
  kovoapi::ServiceAwaitable ImportRecords(kovoapi::Archive archive) override;

 private:
  std::shared_ptr<DataStore> ds;
  std::shared_ptr<const mapping::Mapper> mapper;
};

std::shared_ptr<kovoapi::ArchiveApiServicer> NewArchiveApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

}  // namespace service
