#include "database/pools.hpp"

#include <boost/asio/execution/context_as.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <utility>

namespace database {

namespace asio = boost::asio;

Pools::Pools(const ConnectionSettings& settings, std::vector<const asio::execution_context*> loops)
    : loops_(std::move(loops)) {
  const std::size_t total = settings.poolSize ? settings.poolSize : Pool::kDefaultSize;
  const std::size_t count = std::clamp<std::size_t>(loops_.size(), 1, total);
  const auto mode = std::make_shared<StatementMode>();
  for (std::size_t i = 0; i < count; ++i) {
    ConnectionSettings share = settings;
    share.poolSize = total / count + (i < total % count ? 1 : 0);
    pools_.push_back(Pool::Make(std::move(share), mode));
  }
}

asio::awaitable<common::Result<Pool::Lease>> Pools::Acquire() {
  std::size_t index = 0;
  if (pools_.size() > 1) {
    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    const asio::execution_context* loop =
        &asio::query(ex, asio::execution::context_as<asio::execution_context&>);
    auto found = std::find(loops_.begin(), loops_.end(), loop);
    if (found != loops_.end())
      index = static_cast<std::size_t>(found - loops_.begin()) % pools_.size();
  }
  Pool& own = *pools_[index];
  if (own.Full()) {
    for (std::size_t k = 1; k < pools_.size(); ++k) {
      std::optional<Pool::Lease> borrowed = pools_[(index + k) % pools_.size()]->TryIdle();
      if (borrowed) co_return std::move(*borrowed);
    }
  }
  co_return co_await own.Acquire();
}

std::size_t Pools::open() const {
  std::size_t all = 0;
  for (const std::shared_ptr<Pool>& pool : pools_) all += pool->open();
  return all;
}

}  // namespace database
