#pragma once

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>

namespace common {

// The replies that the coroutines of one event loop await from a peer that, as a rule,
// answers within microseconds: a database's answers to statements just sent. While one
// is awaited, and for a moment after the last came, the loop's thread polls instead of
// sleeping (see RunEventLoop), as long as the replies of late did come that fast: a
// database that commits to disk takes longer, and polling through that wait, or for the
// next request after it, only takes the CPU from the database without making the
// commits come sooner.
class AwaitedReplies : public boost::asio::execution_context::service {
 public:
  using Clock = std::chrono::steady_clock;
  using key_type = AwaitedReplies;
  static inline boost::asio::execution_context::id id;

  explicit AwaitedReplies(boost::asio::execution_context& context) : service(context) {}

  // Counts one reply as awaited for its lifetime.
  class Awaiting {
   public:
    explicit Awaiting(AwaitedReplies& replies) : replies_(replies), start_(Clock::now()) {
      ++replies_.count_;
    }
    ~Awaiting() { replies_.Ended(start_); }
    Awaiting(const Awaiting&) = delete;
    Awaiting& operator=(const Awaiting&) = delete;

   private:
    AwaitedReplies& replies_;
    Clock::time_point start_;
  };

  bool any() const { return count_.load(std::memory_order_relaxed) > 0; }
  // When the last awaited reply came (or its wait ended otherwise).
  Clock::time_point lastEnded() const {
    return Clock::time_point(Clock::duration(lastEnded_.load(std::memory_order_relaxed)));
  }
  // How long the replies of late took, on a moving average.
  Clock::duration typicalWait() const {
    return Clock::duration(typicalWait_.load(std::memory_order_relaxed));
  }

 private:
  void Ended(Clock::time_point start) {
    const Clock::time_point now = Clock::now();
    // Loose updates suffice: this is a hint, and a loop's replies come on its own thread.
    const Clock::rep typical = typicalWait_.load(std::memory_order_relaxed);
    typicalWait_.store(typical + ((now - start).count() - typical) / 8, std::memory_order_relaxed);
    lastEnded_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    --count_;
  }
  void shutdown() override {}

  // Atomic: a loop's objects may be used from threads of other loops.
  std::atomic<int> count_ = 0;
  std::atomic<Clock::rep> lastEnded_ = 0;
  std::atomic<Clock::rep> typicalWait_ = 0;
};

// How long a loop's thread polls before it sleeps.
inline constexpr std::chrono::microseconds kPollForReplies{200};

// Runs the loop until it is stopped or out of work, as io_context::run does, except
// that a thread out of work polls for up to kPollForReplies before it sleeps while a
// reply is awaited or one came less than that long ago, if replies typically come
// within that time. A loop serving reads gets the database's answer, and the client's
// next request, within microseconds; waking a sleeping thread for each costs more, in
// time and in CPU, than polling. A loop serving nothing of the kind sleeps at once, so a
// thread polls only for a moment after real work.
void RunEventLoop(boost::asio::io_context& io);

}  // namespace common
