#include "database/batch_plan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace {

using database::BatchOutcome;
using database::BatchStep;
using database::StatementFailure;

TEST(BatchSizeTest, TakesQueuedReadsUpToTheBounds) {
  constexpr std::size_t kMax = database::kMaxBatchStatements;
  constexpr std::size_t kBytes = database::kMaxBatchBytes;
  struct Case {
    const char* name;
    std::vector<std::size_t> bytes;
    std::size_t taken;
  } cases[] = {
      {"none queued", {}, 0},
      {"one", {10}, 1},
      {"a few", {10, 0, 30}, 3},
      {"more than a batch holds", std::vector<std::size_t>(kMax + 5, 1), kMax},
      {"bytes up to the bound", {kBytes / 2, kBytes / 2, 1}, 2},
      {"a large read first goes alone", {kBytes * 4, 1}, 1},
      {"a large read later waits", {1, kBytes * 4, 1}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(database::BatchSize(c.bytes), c.taken) << c.name;
  }
}

TEST(FormsBatchTest, ABatchFormsForQueuedReadsWhileFewBatchesAreOut) {
  constexpr std::size_t kOut = database::kMaxBatchesOut;
  struct Case {
    const char* name;
    std::size_t queued;
    std::size_t holdingBack;  // batches out within the patience
    bool forming;
    bool forms;
  } cases[] = {
      {"a lone read of an idle loop goes at once", 1, 0, false, true},
      {"nothing queued", 0, 0, false, false},
      {"reads join the batch being formed", 3, 0, true, false},
      {"room for one more batch", 5, kOut - 1, false, true},
      {"reads wait while batches out hold them back", 5, kOut, false, false},
      {"more reads than a batch holds still wait", database::kMaxBatchStatements * 2, kOut, false,
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(database::FormsBatch(c.queued, c.forming, c.holdingBack), c.forms) << c.name;
  }
}

// Batches out that have waited the patience stop holding back the next one: a read stuck
// behind a lock holds the loop's other reads this long at most.
TEST(HoldingBackTest, OnlyBatchesOutWithinThePatienceHoldBackTheNext) {
  using namespace std::chrono_literals;
  constexpr auto kPatience = database::kBatchPatience;
  const database::BatchClock::time_point now{1h};
  struct Case {
    const char* name;
    std::vector<database::BatchClock::duration> ago;  // when each batch out was sent
    std::size_t holding;
  } cases[] = {
      {"none out", {}, 0},
      {"just sent", {0ms}, 1},
      {"within the patience", {kPatience - 1ms}, 1},
      {"sent the patience ago", {kPatience}, 0},
      {"long out", {kPatience * 100}, 0},
      {"one long out, one new", {kPatience * 2, 1ms}, 1},
      {"several new", {1ms, 2ms, 3ms}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<database::BatchClock::time_point> sent;
    for (auto a : c.ago) sent.push_back(now - a);
    EXPECT_EQ(database::HoldingBack(sent, now), c.holding);
    if (sent.size() < database::kMaxBatchesOut) continue;
    // The moment they stop holding back is the first at which fewer are within the patience.
    const auto until = database::HeldBackUntil(sent);
    EXPECT_LT(database::HoldingBack(sent, until), database::kMaxBatchesOut);
    EXPECT_GE(database::HoldingBack(sent, until - 1ns), database::kMaxBatchesOut);
    EXPECT_EQ(until > now, c.holding >= database::kMaxBatchesOut);
  }
}

TEST(AfterBatchTest, AReadIsDeliveredOnlyWithItsOwnAnswer) {
  struct Case {
    BatchOutcome outcome;
    StatementFailure failure;
    BatchStep step;
  } cases[] = {
      {BatchOutcome::kSucceeded, StatementFailure::kOther, BatchStep::kDeliver},
      {BatchOutcome::kFailed, StatementFailure::kOther, BatchStep::kDeliver},
      // The error says that the prepared statement must be prepared again or cannot be
      // kept: not the read's own failure.
      {BatchOutcome::kFailed, StatementFailure::kStalePlan, BatchStep::kRunAlone},
      {BatchOutcome::kFailed, StatementFailure::kPreparedLost, BatchStep::kRunAlone},
      // A lock was not had within the batch's bound: it waits for it on its own, last.
      {BatchOutcome::kFailed, StatementFailure::kLockTimeout, BatchStep::kWaitAlone},
      // Another read of the batch failed first.
      {BatchOutcome::kAborted, StatementFailure::kOther, BatchStep::kRunAlone},
      // The connection ended while the read was in flight.
      {BatchOutcome::kUnanswered, StatementFailure::kOther, BatchStep::kDeliver},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(database::AfterBatch(c.outcome, c.failure), c.step)
        << static_cast<int>(c.outcome) << "/" << static_cast<int>(c.failure);
  }
}

// A transaction commits whole or not at all: one that failed only for want of a prepared
// statement is sent again, once; any other failure, or one of the second sending, is its own.
TEST(AfterTransactionTest, ATransactionIsSentAgainOnceAndOnlyForItsPreparedStatements) {
  using Then = database::PreparedStatements::Then;
  using database::TransactionStep;
  struct Case {
    const char* name;
    Then failed;
    bool sentAgain;
    TransactionStep step;
  } cases[] = {
      {"succeeded, or failed of its own", Then::kDeliver, false, TransactionStep::kDeliver},
      {"a pooler lost a prepared statement", Then::kSendUnnamed, false,
       TransactionStep::kSendAgain},
      {"a prepared statement's columns changed", Then::kPrepareAgain, false,
       TransactionStep::kSendAgain},
      {"the second sending lost one too", Then::kSendUnnamed, true, TransactionStep::kDeliver},
      {"the second sending's columns changed too", Then::kPrepareAgain, true,
       TransactionStep::kDeliver},
      {"the second sending failed of its own", Then::kDeliver, true, TransactionStep::kDeliver},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(database::AfterTransaction(c.failed, c.sentAgain), c.step) << c.name;
  }
}

}  // namespace
