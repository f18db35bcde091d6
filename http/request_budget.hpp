#pragma once

#include "common/suspended.hpp"
#include "http/admission_core.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace kovoapi {

// The bytes of requests that all connections together may hold in memory, shared by the
// event loops: the rules of AdmissionCore under a lock, with each connection that waits
// suspended until it is granted what it asked for. A connection that waits reads nothing
// more in the meantime; the others go on.
class RequestBudget {
 public:
  // limit: the bytes all connections may hold; reserve: the most one request holds;
  // lane: what each connection may hold without ever waiting.
  RequestBudget(std::size_t limit, std::size_t reserve, std::size_t lane);
  // Resumes nothing: coroutines still waiting are destroyed with the budget.
  ~RequestBudget();
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  // What one connection holds of the budget; gives it back when it goes.
  class Share : private AdmissionCore::Connection {
   public:
    explicit Share(RequestBudget& budget) : budget_(budget) {}
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Bytes arrived: returns once the share may hold `bytes` in all, so they can be read. A
    // share that holds them already takes no lock.
    boost::asio::awaitable<void> Cover(std::size_t bytes);
    // The body is complete: returns once the share holds the handler's copy of it as well.
    boost::asio::awaitable<void> CoverCopy(std::size_t bytes);
    // The answer is written: gives back all but bytes, what is read already for the next
    // request, or all but nextRead when that is more and the share holds it: the room of the
    // wait for the next request, which would take it again at once. A share that keeps what
    // it holds takes no lock.
    void GiveBackAllBut(std::size_t bytes, std::size_t nextRead = 0);
    std::size_t held() const;
    // Whether the share holds more than what a connection may hold without waiting.
    bool beyondLane() const;

   private:
    friend class RequestBudget;
    boost::asio::awaitable<void> AwaitGrant();

    RequestBudget& budget_;
    std::optional<common::Suspended> coroutine_;  // while it waits
  };

  std::size_t limit() const { return limit_; }
  std::size_t used() const;
  // The connections waiting for bytes of it.
  std::size_t waiting() const;

 private:
  // Resumes the coroutines of the shares granted; the lock is held on entry.
  void Resume(std::unique_lock<std::mutex>& lock,
              const std::vector<AdmissionCore::Connection*>& granted);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  AdmissionCore core_;
};

}  // namespace kovoapi
