#pragma once

#include "common/error.hpp"
#include "database/batch_counts.hpp"
#include "database/batch_plan.hpp"
#include "database/connection.hpp"
#include "database/pools.hpp"
#include "database/values.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace database {

// The reads of the coroutines of one event loop: those that come while the loop runs its
// other ready handlers, or while its batches are out, go out together on one connection
// (see batch_plan.hpp), and each answer goes back to its coroutine on the loop. Used by
// the loop's own coroutines only.
class Batcher {
 public:
  // A patience other than kBatchPatience is for tests, to tell what the patience does from
  // what answers do.
  explicit Batcher(Pools& pools, BatchClock::duration patience = kBatchPatience)
      : pools_(pools), queue_(std::make_shared<Queue>(patience)) {}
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
  const BatchCounts& counts() const { return queue_->counts; }

 private:
  struct Queued {
    const std::string* sql;
    const Params* params;
    std::size_t bytes;
    boost::asio::any_io_executor ex;  // the reader's
    boost::asio::any_completion_handler<void(Answer)> done;
  };

  // Shared with the batches, which may outlive the batcher: the queued reads' coroutines
  // may hold the store, and so the batcher, until a batch ends them.
  struct Queue {
    explicit Queue(BatchClock::duration wait) : patience(wait) {}
    const BatchClock::duration patience;
    std::deque<Queued> reads;
    bool forming = false;  // a batch is being formed: a read that comes joins it
    // When each batch whose answers are not all in was sent.
    std::vector<BatchClock::time_point> out;
    // Set for when the batches out stop holding back the reads queued behind them.
    std::optional<boost::asio::steady_timer> patienceOver;
    bool waiting = false;  // patienceOver is set
    BatchCounts counts;
  };

  // A batch's place in the queue from when it is started until its answers are in: being
  // formed until it takes its reads, then out. A batch ended before that (its loop shut
  // down) ends the waiting reads' coroutines with it instead of leaving them queued with
  // no batch to come for them.
  class Turn {
   public:
    explicit Turn(std::shared_ptr<Queue> queue);
    Turn(Turn&&) = default;
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    Queue& operator*() const { return *queue_; }
    const std::shared_ptr<Queue>& queue() const { return queue_; }
    // The batch has taken its reads and goes out now.
    void Taken(BatchClock::time_point sent);
    // Gives the queue back, for the next batch to be started from.
    std::shared_ptr<Queue> Answered();

   private:
    void Ended();

    std::shared_ptr<Queue> queue_;
    std::optional<BatchClock::time_point> sent_;  // once out
  };

  static void Hand(Queued& queued, Answer answer);

  // Starts a batch on the loop of ex if FormsBatch says so. One that gathers first lets
  // the handlers ready on the loop add their reads. Reads held back by batches out are
  // looked at again once those have been out for the patience.
  static void Start(Pools& pools, const boost::asio::any_io_executor& ex,
                    const std::shared_ptr<Queue>& queue, bool gather);
  static void AwaitPatience(Pools& pools, const boost::asio::any_io_executor& ex,
                            const std::shared_ptr<Queue>& queue);

  // Sends the reads queued by the time it runs, as one batch, and hands out their answers.
  // The turn is a parameter so that a batch ended before it first ran still ends its reads.
  static boost::asio::awaitable<void> Drain(Pools& pools, Turn turn, bool gather);

  Pools& pools_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace database
