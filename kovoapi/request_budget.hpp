#pragma once

#include "common/suspended.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <mutex>

namespace kovoapi {

// The bytes of requests that all connections together may hold in memory: the headers
// and bodies read so far, and the bodies announced. A connection that would need more
// than is left waits, and in the meantime reads nothing more; the others go on.
//
// A request that holds bytes may wait for more, so the holders could end up all waiting
// for each other. To rule that out, a reserve as large as one whole request is kept out
// of the shared part: when the shared part is spent, the first waiter takes the reserve,
// and from then on its request gets whatever it asks for at once until it ends, gives
// everything back and the reserve goes to the next. So there is always a request that
// can finish, and a budget smaller than one request is served one request at a time.
class RequestBudget {
 public:
  RequestBudget(std::size_t limit, std::size_t reserve);
  // Resumes nothing: coroutines still waiting are destroyed with the budget.
  ~RequestBudget();
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  // What one connection holds of the budget; gives it back when it goes.
  class Share {
   public:
    explicit Share(RequestBudget& budget) : budget_(budget) {}
    ~Share() { Keep(0); }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Returns once the share holds at least bytes, waiting its turn for the difference.
    boost::asio::awaitable<void> Cover(std::size_t bytes);
    // Makes the share hold at least bytes if the shared part has them now and nobody waits:
    // never waits, never takes the reserve. False when it does not.
    bool TryCover(std::size_t bytes);
    // Gives back all but bytes (what is read already for the next request), and the
    // reserve if the share had it.
    void Keep(std::size_t bytes);
    std::size_t held() const { return shared_ + reserved_; }

   private:
    friend class RequestBudget;
    RequestBudget& budget_;
    std::size_t shared_ = 0;    // of the shared part
    std::size_t reserved_ = 0;  // taken while holding the reserve
    bool reserve_ = false;
  };

  std::size_t used() const;

 private:
  struct Waiter {
    Share* share;
    std::size_t bytes;
    common::Suspended coroutine;
  };

  bool GrantLocked(Share& share, std::size_t bytes);

  const std::size_t shared_;  // the limit less the reserve
  mutable std::mutex mutex_;
  std::size_t used_ = 0;  // of the shared part
  std::size_t reservedUsed_ = 0;
  bool reserveTaken_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace kovoapi
