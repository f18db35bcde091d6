#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace database {

// How the pools of a server's event loops share the connection limit and lend to each
// other, without the pools themselves: which pool each loop draws on, how many
// connections each may open, and whom a statement whose pool is all lent borrows from.
class PoolPlan {
 public:
  // A pool per loop, but at least one and never more pools than connections; limit: at
  // least one.
  PoolPlan(std::size_t limit, std::size_t loops);

  // The connections each pool may open: the limit split evenly, the first pools taking one
  // more each for what is left over.
  const std::vector<std::size_t>& shares() const { return shares_; }

  // The pool of the loop at this index among those given; with more loops than pools they
  // share pools in turn. A loop among none of them uses the first pool.
  std::size_t PoolOf(std::optional<std::size_t> loop) const;

  // For a statement of pool own: nothing while its pool is not full (full(i): whether
  // pool i is), else a connection idle in another pool, asked for (tryIdle(i), an optional)
  // from the next pool on in turn; nothing when none has one, and the statement waits in
  // its own pool.
  template <class IsFull, class TryIdle>
  auto Borrow(std::size_t own, IsFull&& full, TryIdle&& tryIdle) const -> decltype(tryIdle(own)) {
    if (!full(own)) return {};
    for (std::size_t k = 1; k < shares_.size(); ++k) {
      if (auto lent = tryIdle((own + k) % shares_.size())) return lent;
    }
    return {};
  }

 private:
  std::vector<std::size_t> shares_;
};

}  // namespace database
