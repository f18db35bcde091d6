#pragma once

#include "common/error.hpp"
#include "database/connection.hpp"
#include "database/row_texts.hpp"
#include "database/schema.hpp"
#include "database/values.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace database {

// The five statement shapes, built from a table description. Identifiers come from the
// description; every value is a $n parameter.

// INSERT of the rows with ON CONFLICT on the key columns replacing every other column.
// With withoutSerial the serial column is left out for the database to number, a taken
// number inserts nothing, and the statement gives the number; otherwise a serial column
// goes last.
std::string UpsertSql(const TableLayout& table, std::size_t rows, bool withoutSerial = false);
// INSERT of the rows, every column in the order UpsertSql lists them, a serial one last. A
// row of a key that is taken fails the statement, unless skipTaken, which leaves that row out.
std::string InsertSql(const TableLayout& table, std::size_t rows, bool skipTaken = false);
// SELECT * by the first key column, at most one row.
std::string ReadByKeySql(const TableLayout& table);
// SELECT * with the condition as written, its values as parameters.
std::string ReadWhereSql(const TableLayout& table, std::string_view condition);
std::string ReadAllSql(const TableLayout& table);
// Every row in the order of the first key column.
std::string ReadAllByKeySql(const TableLayout& table);
// DELETE by the first key column.
std::string DeleteByKeySql(const TableLayout& table);

// The rows whose first key column k has $1 <= k < $2, in the order of the keys (texts in
// byte order).
std::string ReadSpanSql(const TableLayout& table);
// The earliest value of the first key column at or after $1 (a date) of any of the tables,
// as a date; NULL when none. A table whose first key is an instant takes $2, the same day's
// midnight UTC, and gives the day of it in UTC.
std::string FirstDateFromSql(const std::vector<const TableLayout*>& tables);
// The distinct values of the first key column that are among the array $1, in order.
std::string KeysAmongSql(const TableLayout& table);
// Moves the sequence of the table's serial column on to the largest number of the column,
// when the sequence has not passed it yet, so that numbers drawn next are free.
std::string AdvanceSerialSql(const TableLayout& table);

// A table whose rows hold a date in their first key column, for the overview of days.
struct DatedTable {
  const TableLayout* table;
  int kind;  // given with each of its dates
};
// The distinct dates d with first <= d < end (first and end as parameters of each table's
// key type: $1 and $2 for a date column, $3 and $4 for a timestamptz one) on which a row of
// a table holds a column other than its keys that is not empty (not NULL, '' or a JSON null
// or []): each date with its table's kind, ordered by date, then kind.
std::string DatesWithContentSql(const std::vector<DatedTable>& tables);

// The version of a row (see common::Precondition): the MD5 of the row's columns other than
// its keys, written as one row value. A row value's text tells every content apart (NULL
// from empty text included), and a JSONB document's text is the same for the same document.
std::string RowVersionSql(const TableLayout& table);
// SELECT * and then the row's version, by the first key column, at most one row.
std::string ReadVersionedByKeySql(const TableLayout& table);
// The version of the row of the first key column's $1 alone.
std::string VersionByKeySql(const TableLayout& table);

// A write of one row, giving the version of the row written, or no row when it was not made.
enum class RowWrite {
  kUpsert,   // UpsertSql
  kInsert,   // only where no row has the key
  kUpdate,   // only over the row of the key
  kVersion,  // only over the row of the key of the version in the last parameter
};
// The parameters are those of UpsertSql for one row (the version after them).
std::string WriteRowSql(const TableLayout& table, RowWrite write);

// The rows of one value of the first key column (a day's tracked values) are one record: its
// version is the MD5 of the rows' other columns, the rows in the order of their other keys
// (NULL when it has no rows).
std::string SetVersionSql(const TableLayout& table);
// Every row of the first key column's $1, in the order of the other keys (texts in byte
// order, as the version takes them), each followed by the version of them all.
std::string ReadSetVersionedSql(const TableLayout& table);
// Takes the lock of the first key column's $1 until the transaction ends. Writes of a set
// take it first, so that what a write checks and what it writes see no other write between.
std::string LockSetSql(const TableLayout& table);
// Under that lock: the upsert of the rows (UpsertSql's parameters), made only where the
// condition holds over the set's version, then the set's key, the condition's kind ("none",
// "stored" or "version") and the version required as parameters. Gives the set's version
// before it and whether it was made. With no rows it only checks.
std::string WriteSetSql(const TableLayout& table, std::size_t rows);

// A table that search looks through: each of its columns of text or JSON other than its
// keys is a field. kind names its hits. A table whose first key is a number (the notes) has
// no date and its hits come after the dated ones. With fieldColumn a hit's field is that
// column's value (a tracked value's category), otherwise the column's name.
struct SearchedTable {
  const TableLayout* table;
  std::string_view kind;
  std::string_view fieldColumn;
};

// The text search configuration of search: words of the simple configuration, their
// accents taken off.
inline constexpr std::string_view kSearchConfiguration = "kovo_search";

// The statements that make the configuration (none of them fails when it is there already).
std::vector<std::string> SearchConfigurationSql();
// One CREATE INDEX IF NOT EXISTS for each searched column, which search's statement uses,
// and the setting of its list of pending entries, for an index that was there already.
std::vector<std::string> SearchIndexSql(const std::vector<SearchedTable>& tables);
// The search: $1 the text, whose every word must begin a word of a field; ($2, $3, $4, $9)
// the place after which hits come; $5 the number of hits; $6 the options of ts_headline; $7
// and $8 dates (or NULL) that a hit's date must be before and after, which leaves the notes
// out. Gives kind, day (NULL for a note), num (a note's number), field, snippet, g, o, r, k:
// the place being (g, o, r, k), in whose order the hits come; k is the rest of the record's
// key (the category of a tracked value, else empty), compared bytewise.
std::string SearchSql(const std::vector<SearchedTable>& tables);

// UpsertSql for the record's table, its texts for a few rows built once (see RowTexts).
template <class Record>
std::string UpsertSqlOf(std::size_t rows, bool withoutSerial = false) {
  static const RowTexts texts[] = {
      RowTexts([](std::size_t n) { return UpsertSql(Layout<Record>(), n, false); }),
      RowTexts([](std::size_t n) { return UpsertSql(Layout<Record>(), n, true); })};
  std::string built;
  const std::string& sql = texts[withoutSerial ? 1 : 0].Of(rows, built);
  return &sql == &built ? std::move(built) : sql;
}

// WriteSetSql for the record's table, its texts for a few rows built once (see RowTexts).
template <class Record>
const std::string& WriteSetSqlOf(std::size_t rows, std::string& built) {
  static const RowTexts texts([](std::size_t n) { return WriteSetSql(Layout<Record>(), n); });
  return texts.Of(rows, built);
}

// The columns in the order UpsertSql lists them.
std::vector<std::size_t> UpsertColumnOrder(const TableLayout& table, bool withoutSerial);

// The parameters of one record for UpsertSql, appended to params. A record given as an
// rvalue gives its texts over instead of copies.
template <class Record>
void AppendUpsertParams(Record&& record, bool withoutSerial, Params& params) {
  using Plain = std::remove_cvref_t<Record>;
  static const std::vector<std::size_t> orders[] = {UpsertColumnOrder(Layout<Plain>(), false),
                                                    UpsertColumnOrder(Layout<Plain>(), true)};
  constexpr auto& columns = models::table<Plain>.columns;
  std::array<Param, std::tuple_size_v<std::remove_cvref_t<decltype(columns)>>> fields;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... column) {
        ((fields[i++] = Encode(column.type, std::forward<Record>(record).*column.member)), ...);
      },
      columns);
  for (std::size_t at : orders[withoutSerial ? 1 : 0]) params.push_back(std::move(fields[at]));
}

// Where each column of the record's table is in the result, matched by name: -1 for a
// declared column the result lacks. A table's extra columns are passed over.
template <class Record>
std::vector<int> ColumnPositions(const PgResult& result) {
  std::vector<int> positions;
  for (const ColumnLayout& c : Layout<Record>().columns)
    positions.push_back(PQfnumber(result.get(), c.name.c_str()));
  return positions;
}

// One row of the result into record, the columns at their positions; a declared column
// that is missing leaves its field empty.
template <class Record>
common::Status ReadRow(const PgResult& result, int row, const std::vector<int>& positions,
                       Record& record) {
  const TableLayout& layout = Layout<Record>();
  common::Status status;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... column) {
        auto one = [&](const auto& c) {
          int at = positions[i];
          const std::string& name = layout.columns[i++].name;
          if (at < 0 || !status) return;
          status = Decode(name, PQftype(result.get(), at), result.cell(row, at), record.*c.member);
        };
        (one(column), ...);
      },
      models::table<Record>.columns);
  return status;
}

// Every row of the result as a record.
template <class Record>
common::Result<std::vector<Record>> ReadRecords(const PgResult& result) {
  const std::vector<int> positions = ColumnPositions<Record>(result);
  std::vector<Record> out(static_cast<std::size_t>(result.rows()));
  for (int row = 0; row < result.rows(); ++row) {
    common::Status status = ReadRow(result, row, positions, out[static_cast<std::size_t>(row)]);
    if (!status) return status.error();
  }
  return out;
}

}  // namespace database
