#pragma once

#include "database/runner.hpp"
#include "database/schema.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace database {

// Brings one table up to its description: creates it when missing (columns in field
// order, primary key over the key columns), adds missing columns and changes the type of
// non-key columns whose type differs. Nothing is dropped. A failing statement is written
// to the statement log only, and the other statements go on.
boost::asio::awaitable<void> MigrateTable(Runner& runner, const TableLayout& table);

// Each of PlannerTables() in its order.
boost::asio::awaitable<void> MigrateAll(Runner& runner);

// Makes what search needs: the extension unaccent, the search configuration and an index
// for each searched column, leaving the tables' columns as they are. Gives why search
// cannot run (the first statement that failed, with the database's reason), or none.
boost::asio::awaitable<std::optional<common::Error>> MigrateSearch(Runner& runner);

}  // namespace database
