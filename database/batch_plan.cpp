/*
 * Decides, without doing any I/O, when a batch forms, how many queued reads it takes and what
 * follows once its answers are in. Callers pass in the queue, send times and outcomes. FormsBatch
 * takes the count HoldingBack gives, and HeldBackUntil tells when that count drops below
 * kMaxBatchesOut.
 */
#include "database/batch_plan.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

namespace database {

std::size_t BatchSize(std::span<const std::size_t> paramBytes) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (std::size_t size : paramBytes) {
    if (count == kMaxBatchStatements) break;
    // The first read is taken whatever its size: with 70000 and 10 bytes, the second would make
    // 70010, over 65536, so the result is 1.
    if (count > 0 && bytes + size > kMaxBatchBytes) break;
    bytes += size;
    ++count;
  }
  return count;
}

std::size_t HoldingBack(std::span<const BatchClock::time_point> sent, BatchClock::time_point now,
                        BatchClock::duration patience) {
  // Strictly later, so a batch stops counting at the very moment HeldBackUntil gives.
  return static_cast<std::size_t>(
      std::count_if(sent.begin(), sent.end(), [&](auto at) { return at > now - patience; }));
}

BatchClock::time_point HeldBackUntil(std::span<const BatchClock::time_point> sent,
                                     BatchClock::duration patience) {
  if (sent.size() < kMaxBatchesOut) throw std::invalid_argument("HeldBackUntil: too few out");
  // Held back until the newest but kMaxBatchesOut - 1 of them leaves the patience.
  std::vector<BatchClock::time_point> newest(sent.begin(), sent.end());
  // Only this one position needs sorting, newest first; with a limit of 1 it holds the latest send
  // time.
  std::nth_element(newest.begin(), newest.begin() + (kMaxBatchesOut - 1), newest.end(),
                   std::greater<>());
  return newest[kMaxBatchesOut - 1] + patience;
}

bool FormsBatch(std::size_t queued, bool forming, std::size_t holdingBack) {
  return queued > 0 && !forming && holdingBack < kMaxBatchesOut;
}

const LockBound& BatchLockBound() {
  // Built on the first call and kept, so Connection::SendBatch can point into it.
  static const LockBound bound{
      "SELECT set_config('lock_timeout', $1, true)",
      {{std::to_string(kBatchLockWait.count()) + "ms", oid::kText}},
  };
  return bound;
}

BatchStep AfterBatch(BatchOutcome outcome, StatementFailure failure) {
  switch (outcome) {
    case BatchOutcome::kSucceeded:
    case BatchOutcome::kUnanswered:
      return BatchStep::kDeliver;
    case BatchOutcome::kAborted:
      return BatchStep::kRunAlone;
    case BatchOutcome::kFailed:
      break;
  }
  switch (failure) {
    case StatementFailure::kOther:
      return BatchStep::kDeliver;
    case StatementFailure::kLockTimeout:
      return BatchStep::kWaitAlone;
    // Connection::Execute, which runs the read alone, recovers the prepared statement.
    case StatementFailure::kStalePlan:
    case StatementFailure::kPreparedLost:
      break;
  }
  return BatchStep::kRunAlone;
}

TransactionStep AfterTransaction(PreparedStatements::Then failed, bool sentAgain) {
  // A second failure is delivered whatever its kind, which ends the loop in ExecuteBatch.
  if (sentAgain || failed == PreparedStatements::Then::kDeliver) return TransactionStep::kDeliver;
  return TransactionStep::kSendAgain;
}

}  // namespace database
