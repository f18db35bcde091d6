#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace kovoapi {

// The rules by which connections may hold request bytes in memory, without sockets, timers
// or threads: each call is an event (bytes arrived, a body is complete, an answer is written,
// a connection closed) and answers what to do: read now, or wait until a later event grants
// the bytes. The caller makes the calls one at a time and wakes the connections granted.
//
// A connection is charged for what it has received and is about to read, never for what a
// request announces: a socket that sends nothing holds nothing. The first `lane` bytes of
// each connection never wait, so a request of ordinary size is read and answered whatever
// the others do; those bytes count towards the total all the same. Beyond its lane a
// connection draws on the shared part of the budget, and while that is spent it waits, in
// order of arrival, behind the others that wait.
//
// A connection that waits may hold bytes already, so the holders could end up all waiting
// for each other. A reserve as large as one whole request is kept out of the shared part:
// when the shared part cannot serve the first waiter, it takes the reserve, and from then on
// its request gets whatever it asks for at once until it is answered or its connection
// closes; then the reserve goes to the next. So one request can always finish, and a budget
// smaller than one request is served one large request at a time.
class AdmissionCore {
 public:
  // What one connection holds; the caller keeps it for the connection's life, and tells
  // Closed before it goes.
  class Connection {
   public:
    std::size_t held() const { return held_; }
    bool waiting() const { return waiting_; }
    bool reserve() const { return reserve_; }

   private:
    friend class AdmissionCore;
    std::size_t held_ = 0;
    std::size_t asked_ = 0;  // what it waits for, beyond what it holds
    bool waiting_ = false;
    bool reserve_ = false;
  };

  enum class Decision { kRead, kWait };

  // budget: the bytes all connections may hold; reserve: the most one request holds (taken
  // out of the budget); lane: what each connection may hold without waiting.
  AdmissionCore(std::size_t budget, std::size_t reserve, std::size_t lane);

  // Bytes arrived: once it reads them, the connection holds `holding` bytes in all.
  Decision Arrived(Connection& c, std::size_t holding);
  // The request's body is complete: the handler's copy of it, `copy` bytes, is held as well.
  Decision Completed(Connection& c, std::size_t copy);
  // The answer is written: the connection keeps `keep` bytes, read already beyond the
  // request. Gives the connections granted by what came free, in the order they waited.
  std::vector<Connection*> Answered(Connection& c, std::size_t keep);
  // The connection closed, waiting or not: everything it held comes free.
  std::vector<Connection*> Closed(Connection& c);

  // Whether the connection holds more than its lane: it may then keep others waiting, so the
  // wait for its client's next bytes is bounded.
  bool BeyondLane(const Connection& c) const { return c.held_ > lane_; }
  // Bytes held by all connections together.
  std::size_t used() const { return used_; }
  // The connections waiting, in their order.
  const std::deque<Connection*>& waiting() const { return waiters_; }

 private:
  Decision Charge(Connection& c, std::size_t more);
  bool Grant(Connection& c, std::size_t more);
  std::vector<Connection*> Release(Connection& c, std::size_t keep);

  const std::size_t shared_;  // the budget less the reserve
  const std::size_t lane_;
  std::size_t used_ = 0;
  bool reserveTaken_ = false;
  std::deque<Connection*> waiters_;
};

}  // namespace kovoapi
