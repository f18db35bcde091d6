#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <variant>

namespace database {

// The rules of one bounded pool of connections, without sockets, timers or threads: each
// call is an event (a statement asks for a connection, a lent one comes back, a slot is
// free again) and answers what to do next. The caller makes the calls one at a time and
// does what they answer outside its lock: checks, opens and closes connections, and wakes
// waiters. Conn is a connection, Waiter the handle of a statement that waits for one.
//
// A slot is counted from the moment a statement may open a connection in it until that
// connection is closed or its opening failed, so that the limit holds also while
// connections are being opened and closed.
template <class Conn, class Waiter>
class PoolCore {
 public:
  // Take this idle connection; if it proves unusable, close it and open another in its
  // slot, which stays taken.
  struct Reuse {
    Conn conn;
  };
  // A slot is the caller's: open a connection in it, and tell Freed if that fails.
  struct Open {};
  // Wait, in order of arrival: the waiter is handed a connection, or a slot to open one in.
  struct Wait {
    Waiter waiter;
  };
  using Acquired = std::variant<Reuse, Open, Wait>;

  // The connection is idle now.
  struct Keep {};
  // Give the connection to this waiter, the first in the queue.
  struct Hand {
    Waiter waiter;
    Conn conn;
  };
  // The connection is unfit for another statement: close it, then tell Freed.
  struct Close {
    Conn conn;
  };
  using Returned = std::variant<Keep, Hand, Close>;

  // size: the connections open at most, at least one.
  explicit PoolCore(std::size_t size) : size_(size) {}

  // A statement asks for a connection. An idle one first, the last returned, so that a
  // light load keeps using the same few; else a free slot; else it waits, and only then
  // is its waiter made.
  template <class MakeWaiter>
  Acquired Acquire(MakeWaiter&& makeWaiter) {
    if (std::optional<Conn> conn = TakeIdle()) return Reuse{std::move(*conn)};
    if (open_ < size_) {
      ++open_;
      return Open{};
    }
    waiters_.push_back(std::forward<MakeWaiter>(makeWaiter)());
    return Wait{waiters_.back()};
  }

  // An idle connection, the last returned, if there is one; never a slot or a place in the
  // queue. If it proves unusable, close it, then tell Freed.
  std::optional<Conn> TakeIdle() {
    if (idle_.empty()) return std::nullopt;
    Conn conn = std::move(idle_.back());
    idle_.pop_back();
    return conn;
  }

  // A lent connection comes back; fit: fit for another statement.
  Returned Return(Conn conn, bool fit) {
    if (!fit) return Close{std::move(conn)};
    if (waiters_.empty()) {
      idle_.push_back(std::move(conn));
      return Keep{};
    }
    Hand hand{std::move(waiters_.front()), std::move(conn)};
    waiters_.pop_front();
    return hand;
  }

  // A slot's connection is gone: closed, or its opening failed. The first waiter, if any,
  // is given the slot to open a connection in.
  std::optional<Waiter> Freed() {
    if (waiters_.empty()) {
      --open_;
      return std::nullopt;
    }
    Waiter waiter = std::move(waiters_.front());
    waiters_.pop_front();
    return waiter;
  }

  // Whether a statement asking now would wait: no connection is idle and no slot is free.
  bool Full() const { return idle_.empty() && open_ >= size_; }

  // Slots taken: connections open or being opened, lent or idle.
  std::size_t open() const { return open_; }
  // Connections idle, and statements waiting for one.
  std::size_t idle() const { return idle_.size(); }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  const std::size_t size_;
  std::deque<Conn> idle_;
  std::deque<Waiter> waiters_;
  std::size_t open_ = 0;
};

}  // namespace database
