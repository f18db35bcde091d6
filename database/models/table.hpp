#pragma once

#include <string>
#include <string_view>
#include <tuple>

namespace models {

// The PostgreSQL type of a column, decided by the field's type in the stored record.
enum class ColumnType {
  Serial,       // 32-bit integer numbered by the database; only as a record's sole key
  Text,         // std::string
  Date,         // common::TimePoint at midnight UTC, stored as a calendar day
  Timestamptz,  // common::TimePoint, stored as the instant
  Jsonb,        // JsonDocument; empty text is SQL NULL
};

// A JSON document as its text; empty means no document (SQL NULL).
using JsonDocument = std::string;

// One column of a stored record: the record's field name (the column name
// follows from it), the member and its column type, and whether it is a key column.
template <class Record, class Member>
struct Column {
  std::string_view field;
  Member Record::*member;
  ColumnType type;
  bool key = false;
};
template <class Record, class Member>
Column(std::string_view, Member Record::*, ColumnType, bool) -> Column<Record, Member>;
template <class Record, class Member>
Column(std::string_view, Member Record::*, ColumnType) -> Column<Record, Member>;

// A stored record's table: the record's name (the table name follows from it)
// and its columns in field order.
template <class... Columns>
struct Table {
  std::string_view record;
  std::tuple<Columns...> columns;
};
template <class... Columns>
Table(std::string_view, std::tuple<Columns...>) -> Table<Columns...>;

// Each stored record specialises this with its Table.
template <class Record>
inline constexpr auto table = Table<>{};

}  // namespace models
