#include "database/batcher.hpp"

#include "database/batch_core.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <utility>
#include <variant>
#include <vector>

namespace database {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t BytesOf(const Params& params) {
  std::size_t bytes = 0;
  for (const Param& p : params)
    if (p.text) bytes += p.text->size();
  return bytes;
}

}  // namespace

// The batches may outlive the batcher: the queued reads' coroutines may hold the store, and
// so the batcher, until a batch ends them. So they own what they use: the pools they take
// connections from, the core, the timer and the counts.
class Batcher::Batches : public std::enable_shared_from_this<Batches> {
 public:
  struct Queued {
    const std::string* sql;
    const Params* params;
    asio::any_io_executor ex;  // the reader's
    asio::any_completion_handler<void(Answer)> done;
  };

  Batches(Pools pools, BatchClock::duration patience) : pools_(std::move(pools)), core_(patience) {}

  // ex: the reader's, on the loop of this batcher.
  void Queue(Queued read, const asio::any_io_executor& ex) {
    const std::size_t bytes = BytesOf(*read.params);
    Carry(core_.Queued(std::move(read), bytes, Clock::now), ex);
  }

  const BatchCounts& counts() const { return counts_; }

 private:
  using Core = BatchCore<Queued>;

  // A batch's place in the core from when it is started until its answers are in: being
  // formed until it takes its reads, then out. A batch ended before that (its loop shut
  // down) ends the queued reads' coroutines with it instead of leaving them queued with no
  // batch to come for them.
  class Turn {
   public:
    explicit Turn(std::shared_ptr<Batches> batches) : batches_(std::move(batches)) {}
    Turn(Turn&&) = default;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (!batches_) return;
      // Taken out of the core first: ending a read's coroutine may end the batcher.
      const std::deque<Queued> ended = batches_->core_.Ended(sent_);
    }
    const std::shared_ptr<Batches>& batches() const { return batches_; }
    // The batch takes its reads and goes out now.
    Core::Batch Sent(BatchClock::time_point sent) {
      sent_ = sent;
      return batches_->core_.Sent(sent, Clock::now);
    }
    // Its answers are in; the turn is over.
    void Answered(const asio::any_io_executor& ex) {
      const std::shared_ptr<Batches> batches = std::move(batches_);
      batches->Carry(batches->core_.Answered(*sent_, Clock::now), ex);
    }

   private:
    std::shared_ptr<Batches> batches_;
    std::optional<BatchClock::time_point> sent_;  // once out
  };

  // Does what the core answered, on the loop of ex.
  void Carry(const Core::Action& next, const asio::any_io_executor& ex);

  // Each coroutine resumes in a handler of its own on the loop, after the batch's.
  static void Hand(Queued& queued, Answer answer) {
    asio::post(queued.ex, [done = std::move(queued.done), answer = std::move(answer)]() mutable {
      std::move(done)(std::move(answer));
    });
  }

  // Sends the reads queued by the time it has a connection, as one batch, and hands out
  // their answers. The turn is a parameter so that a batch ended before it first ran still
  // ends its reads.
  static asio::awaitable<void> SendBatch(Turn turn, bool gather);

  Pools pools_;
  Core core_;
  // Set for when the batches out stop holding back the reads queued behind them.
  std::optional<asio::steady_timer> patienceOver_;
  BatchCounts counts_;
};

void Batcher::Batches::Carry(const Core::Action& next, const asio::any_io_executor& ex) {
  if (const auto* form = std::get_if<Core::Form>(&next)) {
    asio::co_spawn(ex, SendBatch(Turn(shared_from_this()), form->gather), asio::detached);
  } else if (const auto* timer = std::get_if<Core::SetTimer>(&next)) {
    if (!patienceOver_) patienceOver_.emplace(ex);
    patienceOver_->expires_at(timer->at);
    // The timer is the batches' own: it must not keep them.
    patienceOver_->async_wait([ex, weak = weak_from_this()](boost::system::error_code ec) {
      const std::shared_ptr<Batches> batches = weak.lock();
      if (ec || !batches) return;
      batches->Carry(batches->core_.PatienceOver(Clock::now), ex);
    });
  }
}

asio::awaitable<void> Batcher::Batches::SendBatch(Turn turn, bool gather) {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  const std::shared_ptr<Batches> batches = turn.batches();
  // The reads of the handlers that are ready on the loop now join this batch.
  if (gather) co_await asio::post(ex, asio::use_awaitable);
  auto lease = co_await batches->pools_.Acquire();
  const auto sent = Clock::now();
  Core::Batch batch = turn.Sent(sent);
  std::vector<Queued>& taken = batch.reads;
  if (lease) batches->counts_.Sent(taken.size());
  batches->Carry(batch.next, ex);
  // Once its answers are in, the reads that came meanwhile go out at once: the server
  // runs them while this loop hands out the answers and writes the responses.
  if (!lease) {
    for (Queued& q : taken) Hand(q, Answer{lease.error(), std::nullopt});
    turn.Answered(ex);
    co_return;
  }
  Connection& conn = **lease;
  // A lone read goes out as any statement does.
  if (taken.size() == 1) {
    auto result = co_await conn.Execute(*taken[0].sql, *taken[0].params);
    turn.Answered(ex);
    Hand(taken[0], Answer{std::move(result), sent});
    co_return;
  }
  std::vector<BatchStatement> statements(taken.size());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    statements[i].sql = taken[i].sql;
    statements[i].params = taken[i].params;
  }
  co_await conn.ExecuteBatch(statements);
  // The reads sent again on their own do not hold back the next batch either, which takes
  // another connection.
  turn.Answered(ex);
  std::vector<std::size_t> alone;
  std::vector<std::size_t> waiting;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    BatchStatement& s = statements[i];
    const BatchStep step = AfterBatch(s.outcome, s.failure);
    if (step == BatchStep::kRunAlone) {
      alone.push_back(i);
    } else if (step == BatchStep::kWaitAlone) {
      waiting.push_back(i);
    } else if (s.outcome == BatchOutcome::kSucceeded) {
      Hand(taken[i], Answer{std::move(*s.result), sent});
    } else {
      Hand(taken[i], Answer{std::move(s.error), sent});
    }
  }
  alone.insert(alone.end(), waiting.begin(), waiting.end());
  for (std::size_t i : alone) {
    const auto resent = Clock::now();
    auto result = co_await conn.Execute(*taken[i].sql, *taken[i].params);
    Hand(taken[i], Answer{std::move(result), resent});
  }
}

Batcher::Batcher(Pools pools, BatchClock::duration patience)
    : batches_(std::make_shared<Batches>(std::move(pools), patience)) {}

Batcher::~Batcher() = default;

const BatchCounts& Batcher::counts() const {
  return batches_->counts();
}

asio::awaitable<Batcher::Answer> Batcher::Read(const std::string& sql, const Params& params) {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto queue = [this, &sql, &params, ex](auto done) {
    batches_->Queue(Batches::Queued{&sql, &params, ex, std::move(done)}, ex);
  };
  auto answer = asio::async_initiate<decltype(asio::use_awaitable), void(Answer)>(
      std::move(queue), asio::use_awaitable);
  co_return co_await std::move(answer);
}

}  // namespace database
