/*
 * Splits the connection limit into shares, one per pool, and maps event loops onto those pools by
 * index.
 */
#include "database/pool_plan.hpp"

#include <algorithm>

namespace database {

PoolPlan::PoolPlan(std::size_t limit, std::size_t loops) {
  const std::size_t count = std::clamp<std::size_t>(loops, 1, limit);
  // A limit of 10 over 4 loops gives 3, 3, 2, 2.
  for (std::size_t i = 0; i < count; ++i)
    shares_.push_back(limit / count + (i < limit % count ? 1 : 0));
}

std::size_t PoolPlan::PoolOf(std::optional<std::size_t> loop) const {
  return loop ? *loop % shares_.size() : 0;
}

}  // namespace database
