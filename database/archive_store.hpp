#pragma once

#include "common/error.hpp"
#include "common/time.hpp"
#include "database/runner.hpp"
#include "service/datastore/stored_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <vector>

namespace database {

// The statements of the export and the import of every record (see service::DataStore).

// The first date from `from` on that a dated table of the kinds holds a row of.
boost::asio::awaitable<common::Result<std::optional<common::TimePoint>>> ReadFirstRecordDate(
    Runner& db, common::TimePoint from, service::DatedKinds kinds);

// The rows of the dated tables of the kinds of the dates first..last, each table read at once.
boost::asio::awaitable<common::Result<service::DatedRecords>> ReadDatedRecords(
    Runner& db, common::TimePoint first, common::TimePoint last, service::DatedKinds kinds);

// The keys of the records that the tables hold already; when none, the records stored in one
// transaction of plain inserts, so that a key taken meanwhile fails it whole and is then
// found and given.
boost::asio::awaitable<common::Result<std::vector<service::TakenKey>>> StoreImport(
    Runner& db, service::ImportedRecords records);

}  // namespace database
