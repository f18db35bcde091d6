#pragma once

#include "database/prepared_statements.hpp"
#include "database/statement_mode.hpp"
#include "database/values.hpp"

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

namespace database {

// Reads of concurrent requests on one loop go to the server together: one pipeline on one
// connection, under one sync point, so one send and one wake-up of the server serve them
// all. What goes into such a batch and what becomes of each read once it has been read is
// decided here.

// Reads in one batch at most, and the parameter bytes they may send together: past either,
// the rest wait for the next batch. A larger read goes alone. The server runs a batch's
// reads one after the other, so a batch is kept short: the last read waits for the others.
inline constexpr std::size_t kMaxBatchStatements = 32;
inline constexpr std::size_t kMaxBatchBytes = 64u << 10;

// Batches of one loop out at once at most. While they are, the reads that come wait and go
// out together in the next batch once one's answers are in: batches grow with the load
// instead of going out as soon as their first read comes, each costing the sends and
// wake-ups of both sides. A lone read of an idle loop still goes out at once. The price is
// that the reads of a loop wait behind its batch out; the reads batched are lookups of a row
// or a few by key, which take the server microseconds.
inline constexpr std::size_t kMaxBatchesOut = 1;

// A batch out for longer than this no longer holds back the next. One of its reads may be
// waiting for something else (a lock on its table, a pooler's free connection): the loop's
// other reads then wait for it this long at most, not until it is answered.
inline constexpr std::chrono::milliseconds kBatchPatience{50};

using BatchClock = std::chrono::steady_clock;

// How long a read of a batch may wait for a lock (one on its table, mostly): past it, it fails
// and is sent again on its own, without that bound, once the others have their answers. So a
// read whose table someone holds locked waits alone. Reads take the weakest lock, which only a
// change of the table's structure or an explicit lock keeps them from.
inline constexpr std::chrono::milliseconds kBatchLockWait{30};

// The statement sent first in a batch that makes its reads wait for a lock for kBatchLockWait at
// most, up to the batch's sync point.
struct LockBound {
  std::string sql;
  Params params;
};
const LockBound& BatchLockBound();

// How many of the batches out, sent at these times, hold back the next one now: those sent
// within the patience.
std::size_t HoldingBack(std::span<const BatchClock::time_point> sent, BatchClock::time_point now,
                        BatchClock::duration patience = kBatchPatience);

// When the batches out, sent at these times, stop holding back the next one: the moment
// fewer than kMaxBatchesOut of them are within the patience. Only while at least that many
// are out.
BatchClock::time_point HeldBackUntil(std::span<const BatchClock::time_point> sent,
                                     BatchClock::duration patience = kBatchPatience);

// Whether a batch is to be formed now, given the reads queued, whether a batch is being
// formed (a read that comes joins it) and the batches out that hold it back.
bool FormsBatch(std::size_t queued, bool forming, std::size_t holdingBack);

// How many of the queued reads, from the front, go out in the next batch, given the bytes
// of each one's parameters: at least one when any is queued.
std::size_t BatchSize(std::span<const std::size_t> paramBytes);

// What the server made of one read of a batch.
enum class BatchOutcome {
  kSucceeded,
  kFailed,      // the read's own error
  kAborted,     // not run: an earlier read under the same sync point failed
  kUnanswered,  // the connection ended before the read's answer came
};

enum class BatchStep {
  kDeliver,    // the result, or the error, is the read's own
  kRunAlone,   // the read is sent again on its own, as a statement out of any batch is
  kWaitAlone,  // the same, once every other read of the batch has its answer
};

// A read aborted by another one's failure, or one whose failure says that its prepared
// statement must be prepared anew or cannot be kept, runs again on its own: so a failing
// read fails only its own request. One that could not take a lock within kBatchLockWait waits
// for it on its own, last. A read without answer fails with the connection.
BatchStep AfterBatch(BatchOutcome outcome, StatementFailure failure);

// The statements of a transaction go out under one sync point too, and the server commits
// them whole or not at all. So one that failed for want of its prepared statement (a pooler
// lost it, or its result columns changed) committed nothing of the transaction, and once the
// prepared statements have done their part the transaction is sent again whole, once. Any
// other failure is the transaction's own.
enum class TransactionStep {
  kDeliver,    // the results, or the failure, are the transaction's own
  kSendAgain,  // sent again whole, as the prepared statements now say
};

// failed: what the prepared statements answered to the transaction's failure (kDeliver for
// none, or for a failure of its own); sentAgain: whether this was the second sending.
TransactionStep AfterTransaction(PreparedStatements::Then failed, bool sentAgain);

}  // namespace database
