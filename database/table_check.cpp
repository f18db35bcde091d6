/*
 * Compares the tables that the server's catalog lists for the current schema with the layouts the
 * program expects, and words the outcome for a reader. MissingTables runs one query and keeps the
 * expected names not found in it; MissingTablesMessage joins such names into one sentence. An
 * error of the query is passed on in place of a list.
 */
#include "database/table_check.hpp"

#include "database/planner_tables.hpp"

#include <algorithm>

namespace database {

namespace asio = boost::asio;

namespace {

// Kind 'r' is an ordinary table and 'p' a partitioned one, so a view that bears an expected name
// still counts as missing.
constexpr std::string_view kTablesOfSchema =
    "SELECT c.relname FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p')";

}  // namespace

asio::awaitable<common::Result<std::vector<std::string>>> MissingTables(Runner& runner) {
  const std::string sql(kTablesOfSchema);
  const Params none;
  auto result = co_await runner.Run(sql, none, BOOST_CURRENT_LOCATION);
  if (!result) co_return result.error();
  std::vector<std::string> present;
  for (int row = 0; row < result->rows(); ++row) {
    if (auto name = result->cell(row, 0)) present.emplace_back(*name);
  }
  std::vector<std::string> missing;
  for (const TableLayout* table : PlannerTables()) {
    if (std::find(present.begin(), present.end(), table->name) == present.end()) {
      missing.push_back(table->name);
    }
  }
  co_return missing;
}

std::string MissingTablesMessage(const std::vector<std::string>& missing, std::string_view role,
                                 std::string_view database) {
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  return "The database lacks the tables " + names + ", which the start could not create (the " +
         "statement log has why): most likely the role " + std::string(role) +
         " does not own the database " + std::string(database) +
         " or may not create tables in its schema. Requests that use them fail until they exist.";
}

}  // namespace database
