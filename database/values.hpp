#pragma once

#include "common/error.hpp"
#include "common/time.hpp"
#include "database/models/table.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace database {

// A statement parameter: its text (none is SQL NULL) and the type the server is told.
struct Param {
  std::optional<std::string> text;
  unsigned oid = 0;
};
using Params = std::vector<Param>;

// Type identifiers of the server's built-in types that the store sends or reads.
namespace oid {
inline constexpr unsigned kInt2 = 21, kInt4 = 23, kText = 25, kVarchar = 1043, kBpchar = 1042,
                          kName = 19, kJson = 114, kJsonb = 3802, kDate = 1082, kTimestamp = 1114,
                          kTimestamptz = 1184;
// Arrays of them.
inline constexpr unsigned kInt4Array = 1007, kTextArray = 1009, kDateArray = 1182,
                          kTimestamptzArray = 1185;
}  // namespace oid

// The parameter for a field of the given column type.
Param Encode(models::ColumnType type, std::int32_t value);
Param Encode(models::ColumnType type, const std::string& value);
// A text taken over, not copied: a large one is held once while its statement is sent.
Param Encode(models::ColumnType type, std::string&& value);
Param Encode(models::ColumnType type, common::TimePoint value);

// One parameter of an array of the values, which must all be of one type (an integer, a
// text, a date or an instant): each element quoted, so that any text stays one element.
Param ArrayOf(const Params& elements);

// A result cell in binary format into a field; none is SQL NULL and gives the empty value.
// A column whose type cannot hold the field is an error.
common::Status Decode(std::string_view column, unsigned type, std::optional<std::string_view> cell,
                      std::int32_t& out);
common::Status Decode(std::string_view column, unsigned type, std::optional<std::string_view> cell,
                      std::string& out);
common::Status Decode(std::string_view column, unsigned type, std::optional<std::string_view> cell,
                      common::TimePoint& out);

// The statement with its parameter values written in place of $1, $2, ..., texts and times
// in single quotes, their control characters escaped: for the statement log only, never sent.
std::string RenderStatement(std::string_view sql, const Params& params);

}  // namespace database
