#include "database/batcher.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>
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

// Each coroutine resumes in a handler of its own on the loop, after the batch's.
void Batcher::Hand(Queued& queued, Answer answer) {
  asio::post(queued.ex, [done = std::move(queued.done), answer = std::move(answer)]() mutable {
    std::move(done)(std::move(answer));
  });
}

Batcher::Turn::Turn(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {
  queue_->forming = true;
}

Batcher::Turn::~Turn() {
  if (!queue_) return;
  Ended();
  // Moved out first: ending a read's coroutine may end the batcher, not the queue.
  const std::deque<Queued> ended = std::move(queue_->reads);
  queue_->reads.clear();
}

void Batcher::Turn::Taken(BatchClock::time_point sent) {
  queue_->forming = false;
  queue_->out.push_back(sent);
  sent_ = sent;
}

void Batcher::Turn::Ended() {
  if (!sent_) {
    queue_->forming = false;
    return;
  }
  std::vector<BatchClock::time_point>& out = queue_->out;
  out.erase(std::find(out.begin(), out.end(), *sent_));
}

std::shared_ptr<Batcher::Queue> Batcher::Turn::Answered() {
  Ended();
  return std::move(queue_);
}

void Batcher::Start(Pools& pools, const asio::any_io_executor& ex,
                    const std::shared_ptr<Queue>& queue, bool gather) {
  if (queue->reads.empty() || queue->forming) return;
  // The clock is read only when the batches out might hold the reads back.
  std::size_t holdingBack = queue->out.size();
  if (holdingBack >= kMaxBatchesOut)
    holdingBack = HoldingBack(queue->out, Clock::now(), queue->patience);
  if (!FormsBatch(queue->reads.size(), queue->forming, holdingBack)) {
    AwaitPatience(pools, ex, queue);
    return;
  }
  asio::co_spawn(ex, Drain(pools, Turn(queue), gather), asio::detached);
}

// Under load the patience is set once for many batches: when it ends, the reads then held
// back by newer batches set it again for those.
void Batcher::AwaitPatience(Pools& pools, const asio::any_io_executor& ex,
                            const std::shared_ptr<Queue>& queue) {
  if (queue->waiting) return;
  if (!queue->patienceOver) queue->patienceOver.emplace(ex);
  queue->waiting = true;
  queue->patienceOver->expires_at(HeldBackUntil(queue->out, queue->patience));
  // The reads queued keep the batcher, and so the pools, as long as the queue has any.
  queue->patienceOver->async_wait(
      [&pools, ex, weak = std::weak_ptr<Queue>(queue)](boost::system::error_code ec) {
        const std::shared_ptr<Queue> queue = weak.lock();
        if (ec || !queue) return;
        queue->waiting = false;
        Start(pools, ex, queue, false);
      });
}

asio::awaitable<Batcher::Answer> Batcher::Read(const std::string& sql, const Params& params) {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto queue = [this, &sql, &params, ex](auto done) {
    queue_->reads.push_back(Queued{&sql, &params, BytesOf(params), ex, std::move(done)});
    Start(pools_, ex, queue_, true);
  };
  auto answer = asio::async_initiate<decltype(asio::use_awaitable), void(Answer)>(
      std::move(queue), asio::use_awaitable);
  co_return co_await std::move(answer);
}

asio::awaitable<void> Batcher::Drain(Pools& pools, Turn turn, bool gather) {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  // The reads of the handlers that are ready on the loop now join this batch.
  if (gather) co_await asio::post(ex, asio::use_awaitable);
  auto lease = co_await pools.Acquire();
  Queue& queue = *turn;
  std::vector<std::size_t> bytes;
  for (const Queued& q : queue.reads) bytes.push_back(q.bytes);
  std::vector<Queued> taken;
  for (std::size_t n = BatchSize(bytes); n > 0; --n) {
    taken.push_back(std::move(queue.reads.front()));
    queue.reads.pop_front();
  }
  const auto sent = Clock::now();
  turn.Taken(sent);
  if (lease) queue.counts.Sent(taken.size());
  Start(pools, ex, turn.queue(), false);
  // Once its answers are in, the reads that came meanwhile go out at once: the server
  // runs them while this loop hands out the answers and writes the responses.
  auto answered = [&pools, &ex, &turn] { Start(pools, ex, turn.Answered(), false); };
  if (!lease) {
    for (Queued& q : taken) Hand(q, Answer{lease.error(), std::nullopt});
    answered();
    co_return;
  }
  Connection& conn = **lease;
  // A lone read goes out as any statement does.
  if (taken.size() == 1) {
    auto result = co_await conn.Execute(*taken[0].sql, *taken[0].params);
    answered();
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
  answered();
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

}  // namespace database
