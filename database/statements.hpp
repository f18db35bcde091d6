#pragma once

#include "common/error.hpp"
#include "database/connection.hpp"
#include "database/schema.hpp"
#include "database/values.hpp"

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

namespace database {

// The five statement shapes, built from a table description. Identifiers come from the
// description; every value is a $n parameter.

// INSERT of the rows with ON CONFLICT on the key columns replacing every other column.
// With withoutSerial the serial column is left out for the database to number, a taken
// number inserts nothing, and the statement gives the number; otherwise a serial column
// goes last.
std::string UpsertSql(const TableLayout& table, std::size_t rows, bool withoutSerial = false);
// SELECT * by the first key column, at most one row.
std::string ReadByKeySql(const TableLayout& table);
// SELECT * with the condition as written, its values as parameters.
std::string ReadWhereSql(const TableLayout& table, std::string_view condition);
std::string ReadAllSql(const TableLayout& table);
// DELETE by the first key column.
std::string DeleteByKeySql(const TableLayout& table);

// The columns in the order UpsertSql lists them.
std::vector<std::size_t> UpsertColumnOrder(const TableLayout& table, bool withoutSerial);

// The parameters of one record for UpsertSql, appended to params.
template <class Record>
void AppendUpsertParams(const Record& record, bool withoutSerial, Params& params) {
  const TableLayout& layout = Layout<Record>();
  std::vector<Param> fields;
  std::apply(
      [&](const auto&... column) {
        (fields.push_back(Encode(column.type, record.*column.member)), ...);
      },
      models::table<Record>.columns);
  for (std::size_t i : UpsertColumnOrder(layout, withoutSerial))
    params.push_back(std::move(fields[i]));
}

// Every row of the result as a record; result columns are matched by name, so a table's
// extra columns are passed over and a declared column that is missing leaves its field empty.
template <class Record>
common::Result<std::vector<Record>> ReadRecords(const PgResult& result) {
  const TableLayout& layout = Layout<Record>();
  std::vector<int> positions;
  for (const ColumnLayout& c : layout.columns)
    positions.push_back(PQfnumber(result.get(), c.name.c_str()));
  std::vector<Record> out(static_cast<std::size_t>(result.rows()));
  for (int row = 0; row < result.rows(); ++row) {
    Record& record = out[static_cast<std::size_t>(row)];
    common::Status status;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... column) {
          auto one = [&](const auto& c) {
            int at = positions[i];
            const std::string& name = layout.columns[i++].name;
            if (at < 0 || !status) return;
            status =
                Decode(name, PQftype(result.get(), at), result.cell(row, at), record.*c.member);
          };
          (one(column), ...);
        },
        models::table<Record>.columns);
    if (!status) return status.error();
  }
  return out;
}

}  // namespace database
