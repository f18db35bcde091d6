#include "database/batch_plan.hpp"

namespace database {

std::size_t BatchSize(std::span<const std::size_t> paramBytes) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (std::size_t size : paramBytes) {
    if (count == kMaxBatchStatements) break;
    if (count > 0 && bytes + size > kMaxBatchBytes) break;
    bytes += size;
    ++count;
  }
  return count;
}

bool FormsBatch(std::size_t queued, bool forming, std::size_t out) {
  return queued > 0 && !forming && out < kMaxBatchesOut;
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
  return failure == StatementFailure::kOther ? BatchStep::kDeliver : BatchStep::kRunAlone;
}

}  // namespace database
