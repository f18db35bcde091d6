#pragma once

#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

namespace database {

// Whether the connections of a store keep prepared statements. A pooler that hands each
// transaction to whichever server connection is free makes a statement prepared on one
// server connection unknown on the next, or already there under the same name. The first
// sign of that switches every connection sharing this mode to unnamed statements for good:
// each then goes out as parse, bind and execute in one round trip.
class StatementMode {
 public:
  bool Unnamed() const { return unnamed_.load(std::memory_order_relaxed); }
  void UseUnnamed() { unnamed_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> unnamed_{false};
};

// What a statement's error tells the connection that sent it.
enum class StatementFailure {
  kOther,
  // A prepared statement whose result columns have changed since it was prepared (a table
  // altered under "SELECT *"); prepared again, the statement runs.
  kStalePlan,
  // The server connection does not have the prepared statement, or already has one of that
  // name: a pooler is between. The statement did not run.
  kPreparedLost,
  // A lock was not had within the lock_timeout set (lock_not_available): the statement did
  // not run.
  kLockTimeout,
};

StatementFailure ClassifyFailure(std::string_view sqlstate);

// The name a statement is prepared under: the same for the same text and parameter types
// on every connection and in every process, and different otherwise, so that wherever a
// pooler sends a prepared statement's execution, the name never stands for another
// statement.
std::string PreparedName(std::string_view sql, std::span<const Oid> types);

}  // namespace database
