#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace database {

// The upper bounds of the read-batch size buckets, in reads; one more bucket takes the rest.
inline constexpr std::array<std::size_t, 6> kBatchSizeBounds = {1, 2, 4, 8, 16, 32};

// The batches of reads sent, summed over the event loops.
struct BatchTotals {
  // By size bucket, each counting only its own (not the Prometheus cumulative form).
  std::array<std::uint64_t, kBatchSizeBounds.size() + 1> sizes{};
  std::uint64_t reads = 0;  // the reads of all batches
};

// The batches of one event loop's batcher, counted by that loop only, so that counting
// takes no lock and writes no memory another loop writes; a scrape sums them (AddTo).
class BatchCounts {
 public:
  BatchCounts() = default;
  BatchCounts(const BatchCounts&) = delete;
  BatchCounts& operator=(const BatchCounts&) = delete;

  // A batch of this many reads went out (one that goes out alone counts as a batch of one).
  void Sent(std::size_t reads);
  void AddTo(BatchTotals& totals) const;

 private:
  std::array<std::atomic<std::uint64_t>, kBatchSizeBounds.size() + 1> sizes_{};
  std::atomic<std::uint64_t> reads_ = 0;
};

}  // namespace database
