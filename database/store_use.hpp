#pragma once

#include "database/batch_counts.hpp"

#include <cstddef>
#include <cstdint>

namespace database {

// What a store's connections and statements come to now.
struct StoreUse {
  std::size_t connectionsOpen = 0;    // open or being opened, lent or idle
  std::size_t connectionsIdle = 0;    // of them, idle
  std::size_t statementsWaiting = 0;  // waiting for a connection
  BatchTotals batches;                // the batches of reads sent
  // Statements that failed (a read by key that finds no row is no failure), and those that
  // succeeded slower than kSlowStatementThreshold.
  std::uint64_t failedStatements = 0;
  std::uint64_t slowStatements = 0;
};

}  // namespace database
