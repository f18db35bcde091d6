/*
 * Counts the bytes held by all shares against one shared part plus a single reserve, under one
 * mutex. Cover takes bytes at once or queues its coroutine; Keep gives bytes back and then serves
 * the queue from the front. Both decide through GrantLocked, which needs the mutex held, while
 * TryCover takes only from the shared part and never queues.
 */
#include "kovoapi/request_budget.hpp"

#include <utility>
#include <vector>

namespace kovoapi {

RequestBudget::RequestBudget(std::size_t limit, std::size_t reserve)
    : shared_(limit > reserve ? limit - reserve : 0) {}

RequestBudget::~RequestBudget() {
  std::deque<Waiter> waiting;
  {
    std::lock_guard lock(mutex_);
    // Emptied under the lock but destroyed outside it, since each ending share locks the mutex
    // again in Keep; with the queue empty, that Keep resumes nobody.
    waiting.swap(waiters_);
  }
  // Destroying a coroutine ends its share, which gives back to this budget.
  waiting.clear();
}

std::size_t RequestBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_ + reservedUsed_;
}

bool RequestBudget::GrantLocked(Share& share, std::size_t bytes) {
  if (share.reserve_) {
    share.reserved_ += bytes;
    reservedUsed_ += bytes;
    return true;
  }
  if (used_ + bytes <= shared_) {
    used_ += bytes;
    share.shared_ += bytes;
    return true;
  }
  if (reserveTaken_) return false;
  reserveTaken_ = true;
  share.reserve_ = true;
  share.reserved_ += bytes;
  reservedUsed_ += bytes;
  return true;
}

boost::asio::awaitable<void> RequestBudget::Share::Cover(std::size_t bytes) {
  if (bytes <= held()) co_return;
  const std::size_t more = bytes - held();
  RequestBudget& budget = budget_;
  {
    std::lock_guard lock(budget.mutex_);
    if ((reserve_ || budget.waiters_.empty()) && budget.GrantLocked(*this, more)) co_return;
  }
  co_await common::Suspend([this, &budget, more](common::Suspended coroutine) {
    std::unique_lock lock(budget.mutex_);
    // Asked again because a Keep may have run since the first try, and no later one might come to
    // wake this waiter.
    if ((reserve_ || budget.waiters_.empty()) && budget.GrantLocked(*this, more)) {
      lock.unlock();
      std::move(coroutine).Resume();
      return;
    }
    budget.waiters_.push_back(Waiter{this, more, std::move(coroutine)});
  });
}

bool RequestBudget::Share::TryCover(std::size_t bytes) {
  if (bytes <= held()) return true;
  const std::size_t more = bytes - held();
  std::lock_guard lock(budget_.mutex_);
  if (reserve_ || !budget_.waiters_.empty() || budget_.used_ + more > budget_.shared_) return false;
  budget_.used_ += more;
  shared_ += more;
  return true;
}

void RequestBudget::Share::Keep(std::size_t bytes) {
  RequestBudget& budget = budget_;
  std::vector<common::Suspended> resumed;
  {
    std::lock_guard lock(budget.mutex_);
    if (held() <= bytes && !reserve_) return;
    budget.used_ -= shared_;
    budget.reservedUsed_ -= reserved_;
    shared_ = 0;
    reserved_ = 0;
    if (reserve_) budget.reserveTaken_ = false;
    reserve_ = false;
    // What is kept comes out of the shared part even past its limit: it is read already.
    budget.used_ += bytes;
    shared_ = bytes;
    // Strictly in order, stopping at the first refusal. With shared_ 10, used_ 4 and the reserve
    // free, waiters for 8, 6 and 5 get the reserve, the shared part and nothing.
    while (!budget.waiters_.empty()) {
      Waiter& next = budget.waiters_.front();
      if (!budget.GrantLocked(*next.share, next.bytes)) break;
      resumed.push_back(std::move(next.coroutine));
      budget.waiters_.pop_front();
    }
  }
  for (common::Suspended& coroutine : resumed) std::move(coroutine).Resume();
}

}  // namespace kovoapi
