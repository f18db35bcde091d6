#include "database/runner.hpp"

#include "database/statement_log.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace database {
namespace {

// What the statement log writes as a success's rows, and counts for a row required.
std::string RowsText(const PgResult& result) {
  return result.affected();
}
std::string RowsText(std::size_t rows) {
  return std::to_string(rows);
}
bool NoRows(const PgResult& result) {
  return result.rows() == 0;
}
bool NoRows(std::size_t rows) {
  return rows == 0;
}

}  // namespace

template <class T, class Execute>
boost::asio::awaitable<common::Result<T>> Runner::Logged(const std::string& sql,
                                                         const Params& params,
                                                         boost::source_location where,
                                                         bool rowRequired, const Execute& execute) {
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
  common::Result<T> result = co_await execute(**lease);
  auto took = elapsed();
  if (!result) {
    auto logged =
        LogStatementError(where, result.error().text(), took, "-", RenderStatement(sql, params));
    co_await std::move(logged);
    co_return result.error();
  }
  if (rowRequired && NoRows(*result)) {
    auto logged =
        LogStatementError(where, kRecordNotFound, took, "0", RenderStatement(sql, params));
    co_await std::move(logged);
    co_return RecordNotFound();
  }
  if (took > kSlowStatementThreshold) {
    auto logged = LogSlowStatement(where, took, RowsText(*result), RenderStatement(sql, params));
    co_await std::move(logged);
  }
  co_return std::move(*result);
}

boost::asio::awaitable<common::Result<PgResult>> Runner::Run(const std::string& sql,
                                                             const Params& params,
                                                             boost::source_location where,
                                                             bool rowRequired) {
  const auto execute = [&](Connection& c) { return c.Execute(sql, params); };
  co_return co_await Logged<PgResult>(sql, params, where, rowRequired, execute);
}

boost::asio::awaitable<common::Result<std::size_t>> Runner::RunRows(const std::string& sql,
                                                                    const Params& params,
                                                                    const RowHandler& each,
                                                                    boost::source_location where) {
  const auto execute = [&](Connection& c) { return c.ExecuteRows(sql, params, each); };
  co_return co_await Logged<std::size_t>(sql, params, where, false, execute);
}

}  // namespace database
