#include "database/runner.hpp"

#include "database/statement_log.hpp"

#include <chrono>
#include <utility>

namespace database {

boost::asio::awaitable<common::Result<PgResult>> Runner::Run(const std::string& sql,
                                                             const Params& params,
                                                             boost::source_location where,
                                                             bool rowRequired) {
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&start] { return std::chrono::steady_clock::now() - start; };
  auto lease = co_await pools_.Acquire();
  if (!lease) {
    auto logged = LogStatementError(where, lease.error().text(), elapsed(), "-",
                                    RenderStatement(sql, params));
    co_await std::move(logged);
    co_return lease.error();
  }
  // The time a statement waited for a free connection is not its own.
  start = std::chrono::steady_clock::now();
  auto result = co_await (*lease)->Execute(sql, params);
  auto took = elapsed();
  if (!result) {
    auto logged =
        LogStatementError(where, result.error().text(), took, "-", RenderStatement(sql, params));
    co_await std::move(logged);
    co_return result.error();
  }
  if (rowRequired && result->rows() == 0) {
    auto logged =
        LogStatementError(where, kRecordNotFound, took, "0", RenderStatement(sql, params));
    co_await std::move(logged);
    co_return RecordNotFound();
  }
  if (took > kSlowStatementThreshold) {
    auto logged = LogSlowStatement(where, took, result->affected(), RenderStatement(sql, params));
    co_await std::move(logged);
  }
  co_return std::move(*result);
}

}  // namespace database
