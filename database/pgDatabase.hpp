#pragma once

#include "common/error.hpp"
#include "database/connection_settings.hpp"
#include "database/store_use.hpp"
#include "service/datastore/dataStore.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace database {

// The store's operations are awaited from coroutines that run on a strand (or on a
// loop of one thread): a statement waits on its socket and a timer at once, and
// those handlers must not run concurrently.
//
// Each of the loops (the event loops that will await the store's operations, one thread
// each) has a pool of its own and the connection limit is split among them; with none,
// one pool serves every caller.
//
// Connects (the first connection proves the server answers), logs
// "Connected to database.", runs the migration and gives the store. On failure
// the statement log has its entry and the error's text has been logged once.
boost::asio::awaitable<common::Result<std::shared_ptr<service::DataStore>>> NewPgDatabase(
    ConnectionSettings settings, std::vector<const boost::asio::execution_context*> loops);

// What a store that NewPgDatabase made uses now; none for any other store. Any thread.
std::optional<StoreUse> UseOf(const service::DataStore& store);

}  // namespace database
