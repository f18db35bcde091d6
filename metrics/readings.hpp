#pragma once

#include "common/log_stream.hpp"
#include "database/store_use.hpp"
#include "http/server.hpp"
#include "service/datastore/dataStore.hpp"

#include <optional>
#include <string>

namespace metrics {

// Everything a scrape reports, read at once from the parts that keep it.
struct Readings {
  kovoapi::ListenerStats http;              // the API's listener
  std::optional<database::StoreUse> store;  // none for a store other than PostgreSQL
  common::LogStream::Backlog processLog;
  common::LogStream::Backlog statementLog;
  std::string version;
};

// Reads them now from the API's listener, the store and the two logs; any thread.
Readings Read(const kovoapi::Listener& listener, const service::DataStore& store);

}  // namespace metrics
