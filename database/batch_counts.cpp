/*
 * Counts one event loop's batches by size and adds the counts to shared totals.
 */
#include "database/batch_counts.hpp"

#include <algorithm>

namespace database {

void BatchCounts::Sent(std::size_t reads) {
  // Finds the first bound not below reads: 3 reads go to index 2, and 33 to the last bucket, index
  // 6.
  const auto bucket = static_cast<std::size_t>(
      std::lower_bound(kBatchSizeBounds.begin(), kBatchSizeBounds.end(), reads) -
      kBatchSizeBounds.begin());
  sizes_[bucket].fetch_add(1, std::memory_order_relaxed);
  reads_.fetch_add(reads, std::memory_order_relaxed);
}

void BatchCounts::AddTo(BatchTotals& totals) const {
  for (std::size_t b = 0; b < sizes_.size(); ++b)
    totals.sizes[b] += sizes_[b].load(std::memory_order_relaxed);
  totals.reads += reads_.load(std::memory_order_relaxed);
}

}  // namespace database
