#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace common {

// Keeps a watchdog fed while every event loop runs its handlers: at each interval the first
// loop calls alive only when every loop has run the probe posted to it at the interval
// before, then posts new ones. A loop stuck in a handler, or a thread that blocks, stops the
// keep-alives, and the watchdog's owner (systemd) restarts the process. Destroy it before the
// loops, on the first loop's thread or with the loops stopped.
class LoopWatchdog {
 public:
  LoopWatchdog(std::vector<boost::asio::io_context*> loops, std::chrono::microseconds interval,
               std::function<void()> alive);
  ~LoopWatchdog();
  LoopWatchdog(const LoopWatchdog&) = delete;
  LoopWatchdog& operator=(const LoopWatchdog&) = delete;

 private:
  // The loops that have run their probe of this round; shared with the probes, which a
  // loop may still hold after the watchdog is gone.
  struct Round {
    std::atomic<std::size_t> answered = 0;
  };
  // Shared with the timer's handler, which may already be queued when the watchdog goes.
  struct State {
    State(std::vector<boost::asio::io_context*> l, std::chrono::microseconds i,
          std::function<void()> a);
    const std::vector<boost::asio::io_context*> loops;
    const std::chrono::microseconds interval;
    const std::function<void()> alive;
    std::shared_ptr<Round> round;
    boost::asio::steady_timer timer;
  };

  static void Probe(State& state);
  static void Schedule(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace common
