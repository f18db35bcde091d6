#pragma once

#include "common/error.hpp"
#include "service/dataStore.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace database {

struct ConnectionSettings {
  std::string host;
  std::string user;
  std::optional<std::string> password;  // none: libpq's own sources apply
  std::string database;
  std::uint16_t port = 0;
  std::size_t poolSize = 0;  // connections at most; 0 = the default
};

// The store's operations are awaited from coroutines that run on a strand (or on a
// loop of one thread): a statement waits on its socket and a timer at once, and
// those handlers must not run concurrently.
//
// Connects (the first connection proves the server answers), logs
// "Connected to database.", runs the migration and gives the store. On failure
// the statement log has its entry and the error's text has been logged once.
boost::asio::awaitable<common::Result<std::shared_ptr<service::DataStore>>> NewPgDatabase(
    ConnectionSettings settings);

}  // namespace database
