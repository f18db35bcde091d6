/*
 * Runs statements on pooled connections and writes log entries for failures, for required rows
 * that are absent and for slow successes. Run and RunRows hand Logged the call to make on the
 * connection; it takes the lease, times the call and passes the outcome to Entered. Read goes
 * through the batcher of its loop but ends in the same Entered, so both kinds are judged alike.
 * RunTogether has a path of its own, because one entry may stand for the whole batch.
 */
#include "database/runner.hpp"

#include "database/statement_log.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace database {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// What the statement log writes as a success's rows, and counts for a row required.
std::string RowsText(const PgResult& result) {
  return result.affected();
}
std::string RowsText(std::size_t rows) {
  return std::to_string(rows);
}
// Overloaded, like RowsText, for the two result types, so that Entered can be one template: Run
// yields a PgResult, RunRows a plain count.
bool NoRows(const PgResult& result) {
  return result.rows() == 0;
}
bool NoRows(std::size_t rows) {
  return rows == 0;
}

}  // namespace

// The parameter is empty of use after the move, so the loop reads pools_. There is a batcher per
// loop, not per pool: with 4 loops sharing 2 pools there are 4, and the index LoopOf gives fits
// batchers_ directly.
Runner::Runner(Pools pools) : pools_(std::move(pools)) {
  for (std::size_t i = 0; i < pools_.loops().size(); ++i)
    batchers_.push_back(std::make_unique<Batcher>(pools_));
}

template <class T, class Execute>
boost::asio::awaitable<common::Result<T>> Runner::Logged(const std::string& sql,
                                                         const Params& params,
                                                         boost::source_location where,
                                                         bool rowRequired, const Execute& execute) {
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&start] { return std::chrono::steady_clock::now() - start; };
  auto lease = co_await pools_.Acquire();
  if (!lease) {
    // Relaxed order is enough: the counters are only totals, and no other data is published
    // through them.
    failed_.fetch_add(1, std::memory_order_relaxed);
    // The awaitable is a named local, not a temporary of the co_await expression, for the reason
    // given at Run's declaration. The rendered text may be a temporary, since LogStatementError
    // copies it into the entry before it returns.
    auto logged = LogStatementError(where, lease.error().text(), elapsed(), "-",
                                    RenderStatement(sql, params));
    co_await std::move(logged);
    co_return lease.error();
  }
  // The time a statement waited for a free connection is not its own.
  start = std::chrono::steady_clock::now();
  common::Result<T> result = co_await execute(**lease);
  const std::chrono::nanoseconds took = elapsed();
  auto entered = Entered<T>(std::move(result), took, sql, params, where, rowRequired);
  co_return co_await std::move(entered);
}

// sql, params and where are references, so the caller must keep them alive until this is awaited
// to its end; Logged and Read do so by awaiting it from their own frames. The checks go from error
// to absent row to slowness, and the first two return, so a statement gets one entry at most.
template <class T>
boost::asio::awaitable<common::Result<T>> Runner::Entered(
    common::Result<T> result, std::chrono::nanoseconds took, const std::string& sql,
    const Params& params, const boost::source_location& where, bool rowRequired) {
  if (!result) {
    failed_.fetch_add(1, std::memory_order_relaxed);
    auto logged =
        LogStatementError(where, result.error().text(), took, "-", RenderStatement(sql, params));
    co_await std::move(logged);
    co_return result.error();
  }
  // The statement itself succeeded here, so the entry shows "0" rows, where a failed one shows
  // "-". A slow read without its required row gets this entry and no slow one.
  if (rowRequired && NoRows(*result)) {
    auto logged =
        LogStatementError(where, kRecordNotFound, took, "0", RenderStatement(sql, params));
    co_await std::move(logged);
    co_return RecordNotFound();
  }
  // Strictly over the threshold: a statement that takes exactly that long gets no entry.
  if (took > kSlowStatementThreshold) {
    slow_.fetch_add(1, std::memory_order_relaxed);
    auto logged = LogSlowStatement(where, took, RowsText(*result), RenderStatement(sql, params));
    co_await std::move(logged);
  }
  co_return std::move(*result);
}

boost::asio::awaitable<common::Result<PgResult>> Runner::Run(const std::string& sql,
                                                             const Params& params,
                                                             boost::source_location where,
                                                             bool rowRequired) {
  // Capturing by reference holds because this coroutine awaits Logged, so its frame, with execute
  // in it, outlives the call.
  const auto execute = [&](Connection& c) { return c.Execute(sql, params); };
  co_return co_await Logged<PgResult>(sql, params, where, rowRequired, execute);
}

boost::asio::awaitable<common::Result<std::size_t>> Runner::RunRows(const std::string& sql,
                                                                    const Params& params,
                                                                    const RowHandler& each,
                                                                    boost::source_location where) {
  const auto execute = [&](Connection& c) { return c.ExecuteRows(sql, params, each); };
  // A count of zero is a success here, since rowRequired is passed as false.
  co_return co_await Logged<std::size_t>(sql, params, where, false, execute);
}

asio::awaitable<common::Result<std::vector<PgResult>>> Runner::RunTogether(
    std::span<BatchStatement> statements, boost::source_location where) {
  // Written out only for an entry: the statements of an import hold every record.
  const auto rendered = [statements] {
    std::string all;
    for (const BatchStatement& s : statements) {
      if (!all.empty()) all += "; ";
      all += RenderStatement(*s.sql, *s.params);
    }
    return all;
  };
  auto start = Clock::now();
  auto lease = co_await pools_.Acquire();
  if (!lease) {
    const std::string statement = rendered();
    auto logged =
        LogStatementError(where, lease.error().text(), Clock::now() - start, "-", statement);
    co_await std::move(logged);
    co_return lease.error();
  }
  // The clock restarts once the lease is held, so a slow entry measures the batch and not the wait
  // for a connection.
  start = Clock::now();
  auto batch = (*lease)->ExecuteBatch(statements, true);
  co_await std::move(batch);
  const std::chrono::nanoseconds took = Clock::now() - start;
  std::vector<PgResult> results;
  results.reserve(statements.size());
  // ExecuteBatch leaves each statement's outcome, result and error in the span. The first one that
  // did not succeed ends the call, and the results gathered before it are dropped with it.
  for (BatchStatement& s : statements) {
    if (s.outcome != BatchOutcome::kSucceeded) {
      // The statement that failed is the one to read; those after it did not run.
      const std::string statement =
          s.outcome == BatchOutcome::kFailed ? RenderStatement(*s.sql, *s.params) : rendered();
      auto logged = LogStatementError(where, s.error.text(), took, "-", statement);
      co_await std::move(logged);
      co_return s.error;
    }
    results.push_back(std::move(*s.result));
  }
  if (took > kSlowStatementThreshold) {
    const std::string statement = rendered();
    auto logged = LogSlowStatement(where, took, results.back().affected(), statement);
    co_await std::move(logged);
  }
  co_return results;
}

asio::awaitable<common::Result<PgResult>> Runner::Read(const std::string& sql, const Params& params,
                                                       boost::source_location where,
                                                       bool rowRequired) {
  // Batching needs a known loop: without loops, or from an executor on none of them, the read goes
  // out alone through Run.
  if (batchers_.empty()) co_return co_await Run(sql, params, where, rowRequired);
  const std::optional<std::size_t> loop = pools_.LoopOf(co_await asio::this_coro::executor);
  if (!loop) co_return co_await Run(sql, params, where, rowRequired);
  const auto start = Clock::now();
  Batcher& batcher = *batchers_[*loop];
  auto read = batcher.Read(sql, params);
  Batcher::Answer answer = co_await std::move(read);
  // An error without a time of sending means the read never went out, so the entry counts from
  // when it was asked for. Otherwise the time runs from the sending, which leaves out the wait in
  // the batcher.
  if (!answer.result && !answer.sent) {
    failed_.fetch_add(1, std::memory_order_relaxed);
    auto logged = LogStatementError(where, answer.result.error().text(), Clock::now() - start, "-",
                                    RenderStatement(sql, params));
    co_await std::move(logged);
    co_return std::move(answer.result);
  }
  const std::chrono::nanoseconds took = Clock::now() - *answer.sent;
  auto entered = Entered<PgResult>(std::move(answer.result), took, sql, params, where, rowRequired);
  co_return co_await std::move(entered);
}

// The figures are read one after another while statements go on, so they need not belong to the
// same instant.
StoreUse Runner::use() const {
  StoreUse use;
  const Pool::Use pools = pools_.use();
  use.connectionsOpen = pools.open;
  use.connectionsIdle = pools.idle;
  use.statementsWaiting = pools.waiting;
  for (const std::unique_ptr<Batcher>& batcher : batchers_) batcher->counts().AddTo(use.batches);
  use.failedStatements = failed_.load(std::memory_order_relaxed);
  use.slowStatements = slow_.load(std::memory_order_relaxed);
  return use;
}

}  // namespace database
