#pragma once

#include "common/error.hpp"
#include "database/connection_settings.hpp"
#include "database/pool.hpp"
#include "database/pool_plan.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace database {

// The pools of a server with several event loops, one thread each: a statement takes its
// connection from the pool of the loop its coroutine runs on, so the connection's socket
// is watched by the very loop that waits for it and no completion has to cross threads.
// The connection limit is split among the pools; with more loops than connections,
// loops share pools. A loop whose pool is all lent borrows a connection idle in another
// pool before it waits: clients need not spread evenly over the loops. These rules are
// PoolPlan's; Pools carries them out.
class Pools {
 public:
  // A pool per loop; a coroutine on none of them uses the first loop's, and with no loops
  // one pool serves every caller. All share one statement mode: a pooler seen by one
  // connection is between them all.
  Pools(const ConnectionSettings& settings,
        std::vector<const boost::asio::execution_context*> loops);

  // A connection of the pool of the calling coroutine's loop.
  boost::asio::awaitable<common::Result<Pool::Lease>> Acquire();

  // The loops given, and the index among them of the loop an executor runs on (none when
  // it runs on none of them).
  const std::vector<const boost::asio::execution_context*>& loops() const { return loops_; }
  std::optional<std::size_t> LoopOf(const boost::asio::any_io_executor& ex) const;

  // The connections of all pools: open or being opened, lent or idle.
  std::size_t open() const;
  // The use of all pools together.
  Pool::Use use() const;

 private:
  std::vector<const boost::asio::execution_context*> loops_;
  PoolPlan plan_;
  std::vector<std::shared_ptr<Pool>> pools_;  // one per share of the plan
};

}  // namespace database
