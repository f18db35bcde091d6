/*
 * Brings the database up to the table descriptions and prepares it for search, sending its
 * statements one after another through the Runner it is given. For a table, the catalog is read
 * first, and what it shows decides between one CREATE TABLE and an ALTER TABLE for each column
 * that is missing or of another type. Results of these changes are not looked at, so one failure
 * does not hold up the next. The search setup instead stops at its first failure and returns it.
 */
#include "database/migration.hpp"

#include "database/planner_tables.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace database {

namespace asio = boost::asio;

namespace {

const Params kNone;

// The conditions on columns stand in the LEFT JOIN, not in WHERE, so a table without live columns
// still gives one row, with NULLs, and is told apart from a missing table.
constexpr std::string_view kColumnsOfTable =
    "SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT "
    "a.attisdropped "
    "WHERE n.nspname = current_schema() AND c.relname = $1 AND c.relkind IN ('r', 'p')";

// The table's columns and their types as the catalog writes them ("character varying(20)"),
// or none when the current schema has no such table.
asio::awaitable<common::Result<std::optional<std::map<std::string, std::string>>>> ExistingColumns(
    Runner& runner, const TableLayout& table) {
  const std::string sql(kColumnsOfTable);
  const Params params = {Param{table.name, oid::kText}};
  auto result = co_await runner.Run(sql, params, BOOST_CURRENT_LOCATION);
  if (!result) co_return result.error();
  if (result->rows() == 0) co_return std::nullopt;
  std::map<std::string, std::string> columns;
  for (int row = 0; row < result->rows(); ++row) {
    auto name = result->cell(row, 0);
    auto type = result->cell(row, 1);
    if (name && type) columns.emplace(*name, *type);
  }
  co_return columns;
}

}  // namespace

asio::awaitable<void> MigrateTable(Runner& runner, const TableLayout& table) {
  auto found = co_await ExistingColumns(runner, table);
  // A failed lookup is not taken for a missing table: nothing is created or altered.
  if (!found) co_return;
  const auto& existing = *found;
  if (!existing) {
    std::string sql = "CREATE TABLE " + table.name + " (";
    std::string keys;
    for (const ColumnLayout& c : table.columns) {
      sql += c.name + " " + std::string(ColumnTypeSql(c.type)) + ", ";
      if (c.key) keys += (keys.empty() ? "" : ", ") + c.name;
    }
    // Closes the list after the last column's comma; key columns a and b give "PRIMARY KEY (a,
    // b))".
    sql += "PRIMARY KEY (" + keys + "))";
    co_await runner.Run(sql, kNone, BOOST_CURRENT_LOCATION);
    co_return;
  }
  for (const ColumnLayout& c : table.columns) {
    auto column = existing->find(c.name);
    std::string type(ColumnTypeSql(c.type));
    std::string sql;
    if (column == existing->end()) {
      sql = "ALTER TABLE " + table.name + " ADD COLUMN " + c.name + " " + type;
    } else if (!c.key && column->second != ColumnTypeCatalogName(c.type)) {
      // The explicit cast lets through conversions PostgreSQL does not make by itself here, such
      // as text to jsonb.
      sql = "ALTER TABLE " + table.name + " ALTER COLUMN " + c.name + " TYPE " + type + " USING " +
            c.name + "::" + type;
    }
    if (!sql.empty()) co_await runner.Run(sql, kNone, BOOST_CURRENT_LOCATION);
  }
}

asio::awaitable<void> MigrateAll(Runner& runner) {
  for (const TableLayout* table : PlannerTables()) co_await MigrateTable(runner, *table);
}

asio::awaitable<std::optional<common::Error>> MigrateSearch(Runner& runner) {
  std::vector<std::string> statements = SearchConfigurationSql();
  // Appended after the configuration's statements, so a failure there keeps the indexes from being
  // tried.
  for (std::string& index : SearchIndexSql(SearchedTables()))
    statements.push_back(std::move(index));
  for (const std::string& sql : statements) {
    auto result = co_await runner.Run(sql, kNone, BOOST_CURRENT_LOCATION);
    if (!result) co_return common::Error(sql + ": " + result.error().text());
  }
  co_return std::nullopt;
}

}  // namespace database
