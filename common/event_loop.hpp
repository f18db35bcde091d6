#pragma once

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>

namespace common {

// The replies that the coroutines of one event loop await from a peer that answers
// within a millisecond or so: a database's answers to statements just sent. While one
// is awaited, and for a moment after the last came, the loop's thread polls instead of
// sleeping (see RunEventLoop).
class AwaitedReplies : public boost::asio::execution_context::service {
 public:
  using Clock = std::chrono::steady_clock;
  using key_type = AwaitedReplies;
  static inline boost::asio::execution_context::id id;

  explicit AwaitedReplies(boost::asio::execution_context& context) : service(context) {}

  // Counts one reply as awaited for its lifetime.
  class Awaiting {
   public:
    explicit Awaiting(AwaitedReplies& replies) : replies_(replies) { ++replies_.count_; }
    ~Awaiting() {
      replies_.lastEnded_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      --replies_.count_;
    }
    Awaiting(const Awaiting&) = delete;
    Awaiting& operator=(const Awaiting&) = delete;

   private:
    AwaitedReplies& replies_;
  };

  bool any() const { return count_.load(std::memory_order_relaxed) > 0; }
  // When the last awaited reply came (or its wait ended otherwise).
  Clock::time_point lastEnded() const {
    return Clock::time_point(Clock::duration(lastEnded_.load(std::memory_order_relaxed)));
  }

 private:
  void shutdown() override {}

  // Atomic: a loop's objects may be used from threads of other loops.
  std::atomic<int> count_ = 0;
  std::atomic<Clock::rep> lastEnded_ = 0;
};

// How long a loop's thread polls before it sleeps.
inline constexpr std::chrono::microseconds kPollForReplies{500};

// Runs the loop until it is stopped or out of work, as io_context::run does, except
// that a thread out of work polls for up to kPollForReplies before it sleeps while a
// reply is awaited or one came less than that long ago. A loop serving requests that use
// the database gets the database's answer, and the client's next request, within that
// time as a rule; waking a sleeping thread for each costs more, in time and in CPU, than
// polling, and a commit waiting for a woken thread holds up the commits grouped with it.
// Between polls the thread yields its CPU to any thread waiting for one, such as the
// database's own processes on the same machine. A loop serving nothing of the kind
// sleeps at once, so a thread polls only for a moment after real work.
void RunEventLoop(boost::asio::io_context& io);

}  // namespace common
