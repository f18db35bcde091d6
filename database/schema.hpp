#pragma once

#include "database/models/table.hpp"

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace database {

// A field or record name in snake case: "LookingForward" gives "looking_forward",
// initialisms count as one word ("Id" and "ID" give "id").
std::string SnakeCase(std::string_view name);

// The table of a record: its name in snake case made plural by English rules.
std::string TableName(std::string_view record);

// The type as written in CREATE TABLE and ALTER TABLE ("serial", "text", "JSONB", ...).
std::string_view ColumnTypeSql(models::ColumnType type);

// The type as the catalog names it (format_type of pg_attribute.atttypid, without a
// modifier): what the migration compares an existing column with.
std::string_view ColumnTypeCatalogName(models::ColumnType type);

// The record's table description at run time, with the names the rules give.
struct ColumnLayout {
  std::string name;
  models::ColumnType type;
  bool key;
};

struct TableLayout {
  std::string name;
  std::vector<ColumnLayout> columns;

  std::vector<const ColumnLayout*> keys() const;
};

template <class Record>
const TableLayout& Layout() {
  static const TableLayout layout = [] {
    constexpr auto& table = models::table<Record>;
    TableLayout s{TableName(table.record), {}};
    std::apply(
        [&s](const auto&... column) {
          (s.columns.push_back(ColumnLayout{SnakeCase(column.field), column.type, column.key}),
           ...);
        },
        table.columns);
    return s;
  }();
  return layout;
}

}  // namespace database
