/*
 * Sorts a failed statement's SQLSTATE into the cases its connection tells apart, and derives a
 * prepared statement's name from its text and parameter types alone, keeping no state between
 * calls.
 */
#include "database/statement_mode.hpp"

#include <cstdint>

namespace database {

StatementFailure ClassifyFailure(std::string_view sqlstate) {
  if (sqlstate == "0A000") return StatementFailure::kStalePlan;
  // duplicate_prepared_statement, invalid_sql_statement_name
  if (sqlstate == "42P05" || sqlstate == "26000") return StatementFailure::kPreparedLost;
  if (sqlstate == "55P03") return StatementFailure::kLockTimeout;
  return StatementFailure::kOther;
}

std::string PreparedName(std::string_view sql, std::span<const Oid> types) {
  // 64-bit FNV-1a: stable across builds and platforms, as names shared between
  // processes must be.
  std::uint64_t hash = 0xcbf29ce484222325u;
  auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * 0x100000001b3u; };
  for (char c : sql) mix(static_cast<unsigned char>(c));
  // A zero byte marks where the text ends and the type bytes begin.
  mix(0);
  for (Oid type : types) {
    // Taken by shifts, low byte first, so the host's byte order cannot change the name.
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(type >> shift));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "kovo_";
  // Highest digit first, leading zeros kept: a hash of 0x2f gives fourteen zeros, then "2f".
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(kDigits[(hash >> shift) & 0xf]);
  return name;
}

}  // namespace database
