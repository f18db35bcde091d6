#pragma once

#include "kovoapi/api.hpp"
#include "mapping/mapper.hpp"
#include "service/datastore/dataStore.hpp"

#include <memory>

namespace service {

// The export and the import of every record over the store. The export reads the dated
// records a span of dates at a time, so what it holds besides the document it writes is the
// records of one span. An import is refused 400 for an archive of another version, a date
// that is no calendar date or a key given twice, 409 when the store holds a record of one
// of its keys already, and 500 when the store fails; it stores everything or nothing.
class ArchiveApiService : public kovoapi::ArchiveApiServicer {
 public:
  ArchiveApiService(std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

  kovoapi::ServiceAwaitable ExportRecords(const kovoapi::ArchiveSink& sink) override;
  kovoapi::ServiceAwaitable ImportRecords(kovoapi::Archive archive) override;

 private:
  // The span's records to the sink, merged into days.
  void HandOut(DatedRecords records, const kovoapi::ArchiveSink& sink) const;

  std::shared_ptr<DataStore> ds;
  std::shared_ptr<const mapping::Mapper> mapper;
};

std::shared_ptr<kovoapi::ArchiveApiServicer> NewArchiveApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

}  // namespace service
