/*
 * Builds one pool per share of the plan and routes each acquire to the pool of the calling
 * coroutine's loop. A loop is recognised by the address of its execution context. When its own
 * pool is full, a statement first tries the others for an idle connection, and only then queues at
 * home.
 */
#include "database/pools.hpp"

#include <boost/asio/execution/context_as.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <optional>
#include <utility>

namespace database {

namespace asio = boost::asio;

// plan_ reads loops_.size() after the move, so loops_ must stay declared before it. A poolSize of
// 0 means the default; 10 connections over 4 loops give shares of 3, 3, 2 and 2.
Pools::Pools(const ConnectionSettings& settings, std::vector<const asio::execution_context*> loops)
    : loops_(std::move(loops)),
      plan_(settings.poolSize ? settings.poolSize : Pool::kDefaultSize, loops_.size()) {
  const auto mode = std::make_shared<StatementMode>();
  for (std::size_t share : plan_.shares()) {
    ConnectionSettings ofPool = settings;
    ofPool.poolSize = share;
    pools_.push_back(Pool::Make(std::move(ofPool), mode));
  }
}

std::optional<std::size_t> Pools::LoopOf(const asio::any_io_executor& ex) const {
  const asio::execution_context* loop =
      &asio::query(ex, asio::execution::context_as<asio::execution_context&>);
  auto found = std::find(loops_.begin(), loops_.end(), loop);
  if (found == loops_.end()) return std::nullopt;
  return static_cast<std::size_t>(found - loops_.begin());
}

asio::awaitable<common::Result<Pool::Lease>> Pools::Acquire() {
  std::size_t index = 0;
  // With a single pool the index is 0 for every caller, so the executor is not looked up.
  if (pools_.size() > 1) index = plan_.PoolOf(LoopOf(co_await asio::this_coro::executor));
  std::optional<Pool::Lease> borrowed = plan_.Borrow(
      index, [this](std::size_t i) { return pools_[i]->Full(); },
      [this](std::size_t i) { return pools_[i]->TryIdle(); });
  if (borrowed) co_return std::move(*borrowed);
  co_return co_await pools_[index]->Acquire();
}

std::size_t Pools::open() const {
  std::size_t all = 0;
  for (const std::shared_ptr<Pool>& pool : pools_) all += pool->open();
  return all;
}

Pool::Use Pools::use() const {
  Pool::Use all;
  for (const std::shared_ptr<Pool>& pool : pools_) {
    const Pool::Use one = pool->use();
    all.open += one.open;
    all.idle += one.idle;
    all.waiting += one.waiting;
  }
  return all;
}

}  // namespace database
