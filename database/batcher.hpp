#pragma once

#include "common/error.hpp"
#include "database/batch_counts.hpp"
#include "database/batch_plan.hpp"
#include "database/connection.hpp"
#include "database/pools.hpp"
#include "database/values.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace database {

// The reads of the coroutines of one event loop: those that come while the loop runs its
// other ready handlers, or while its batches are out, go out together on one connection
// (see batch_plan.hpp), and each answer goes back to its coroutine on the loop. Its rules
// are those of BatchCore; the batcher carries out what the core answers. Used by the
// loop's own coroutines only.
class Batcher {
 public:
  // A patience other than kBatchPatience is for tests, to tell what the patience does from
  // what answers do.
  explicit Batcher(Pools pools, BatchClock::duration patience = kBatchPatience);
  ~Batcher();
  Batcher(const Batcher&) = delete;
  Batcher& operator=(const Batcher&) = delete;

  struct Answer {
    common::Result<PgResult> result;
    // When the read went out; none when no connection could be had.
    std::optional<std::chrono::steady_clock::time_point> sent;
  };

  // sql and params must outlive the call.
  boost::asio::awaitable<Answer> Read(const std::string& sql, const Params& params);

  // The batches this batcher has sent; any thread may read them.
  const BatchCounts& counts() const;

 private:
  // The core and what carries out its answers, shared with the batches and the timer.
  class Batches;
  std::shared_ptr<Batches> batches_;
};

}  // namespace database
