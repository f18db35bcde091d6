#pragma once

#include "common/error.hpp"
#include "database/runner.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace database {

// The planner's tables that the database's current schema lacks, in their order; none
// when all seven are there. Fails only when the catalog cannot be read.
boost::asio::awaitable<common::Result<std::vector<std::string>>> MissingTables(Runner& runner);

// The process-log line for tables that are missing after the migration: which, and the
// usual reason, a role that may not create tables in the database.
std::string MissingTablesMessage(const std::vector<std::string>& missing, std::string_view role,
                                 std::string_view database);

}  // namespace database
