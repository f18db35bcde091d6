#include "http/request_budget.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace kovoapi {

RequestBudget::RequestBudget(std::size_t limit, std::size_t reserve, std::size_t lane)
    : limit_(limit), core_(limit, reserve, lane) {}

RequestBudget::~RequestBudget() {
  std::vector<common::Suspended> waiting;
  {
    std::lock_guard lock(mutex_);
    for (AdmissionCore::Connection* c : core_.waiting()) {
      Share& share = static_cast<Share&>(*c);
      if (share.coroutine_) waiting.push_back(std::move(*share.coroutine_));
      share.coroutine_.reset();
    }
  }
  // Destroying a coroutine ends its share, which gives back to this budget.
  waiting.clear();
}

std::size_t RequestBudget::used() const {
  std::lock_guard lock(mutex_);
  return core_.used();
}

std::size_t RequestBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return core_.waiting().size();
}

void RequestBudget::Resume(std::unique_lock<std::mutex>& lock,
                           const std::vector<AdmissionCore::Connection*>& granted) {
  std::vector<common::Suspended> resumed;
  for (AdmissionCore::Connection* c : granted) {
    Share& share = static_cast<Share&>(*c);
    // One granted before it had parked finds itself granted when it parks.
    if (share.coroutine_) resumed.push_back(std::move(*share.coroutine_));
    share.coroutine_.reset();
  }
  lock.unlock();
  for (common::Suspended& coroutine : resumed) std::move(coroutine).Resume();
}

RequestBudget::Share::~Share() {
  std::unique_lock lock(budget_.mutex_);
  budget_.Resume(lock, budget_.core_.Closed(*this));
}

// What the share holds is read without the lock here and in GiveBackAllBut and beyondLane: only
// this share's own coroutine changes it, or another thread granting it while that coroutine waits,
// which then resumes it.
boost::asio::awaitable<void> RequestBudget::Share::Cover(std::size_t bytes) {
  if (bytes <= AdmissionCore::Connection::held()) co_return;
  AdmissionCore::Decision decision;
  {
    std::lock_guard lock(budget_.mutex_);
    decision = budget_.core_.Arrived(*this, bytes);
  }
  if (decision == AdmissionCore::Decision::kWait) co_await AwaitGrant();
}

boost::asio::awaitable<void> RequestBudget::Share::CoverCopy(std::size_t bytes) {
  AdmissionCore::Decision decision;
  {
    std::lock_guard lock(budget_.mutex_);
    decision = budget_.core_.Completed(*this, bytes);
  }
  if (decision == AdmissionCore::Decision::kWait) co_await AwaitGrant();
}

boost::asio::awaitable<void> RequestBudget::Share::AwaitGrant() {
  co_await common::Suspend([this](common::Suspended coroutine) {
    std::unique_lock lock(budget_.mutex_);
    if (!waiting()) {
      lock.unlock();
      std::move(coroutine).Resume();
      return;
    }
    coroutine_.emplace(std::move(coroutine));
  });
}

void RequestBudget::Share::GiveBackAllBut(std::size_t bytes, std::size_t nextRead) {
  const std::size_t holds = AdmissionCore::Connection::held();
  const std::size_t keep = std::max(bytes, std::min(nextRead, holds));
  // Nothing comes free, so nobody waiting could be granted.
  if (keep == holds && !reserve()) return;
  std::unique_lock lock(budget_.mutex_);
  budget_.Resume(lock, budget_.core_.Answered(*this, keep));
}

bool RequestBudget::Share::beyondLane() const {
  return budget_.core_.BeyondLane(*this);
}

std::size_t RequestBudget::Share::held() const {
  std::lock_guard lock(budget_.mutex_);
  return AdmissionCore::Connection::held();
}

}  // namespace kovoapi
