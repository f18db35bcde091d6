#include "common/event_loop.hpp"

#include <sched.h>

namespace common {

void RunEventLoop(boost::asio::io_context& io) {
  using Clock = std::chrono::steady_clock;
  const AwaitedReplies& awaited = boost::asio::use_service<AwaitedReplies>(io);
  while (!io.stopped()) {
    if (io.poll() > 0) continue;
    const Clock::time_point now = Clock::now();
    bool ran = false;
    if (awaited.any() || now - awaited.lastEnded() < kPollForReplies) {
      for (const Clock::time_point until = now + kPollForReplies; !ran && Clock::now() < until;) {
        ran = io.poll() > 0;
        // The database's processes may be waiting for this CPU: they go first.
        if (!ran) sched_yield();
      }
    }
    if (!ran) io.run_one();
  }
}

}  // namespace common
