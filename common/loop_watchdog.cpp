/*
 * Posts one counting handler to every loop, then lets a timer on the first loop compare the count
 * with the number of loops. On a match it calls alive and starts a new round. A round that falls
 * short stays open, so late answers can still complete it at a later tick.
 */
#include "common/loop_watchdog.hpp"

#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <utility>

namespace common {

LoopWatchdog::State::State(std::vector<boost::asio::io_context*> l, std::chrono::microseconds i,
                           std::function<void()> a)
    : loops(std::move(l)), interval(i), alive(std::move(a)), timer(*loops.front()) {}

LoopWatchdog::LoopWatchdog(std::vector<boost::asio::io_context*> loops,
                           std::chrono::microseconds interval, std::function<void()> alive)
    : state_(std::make_shared<State>(std::move(loops), interval, std::move(alive))) {
  // Comes first because the timer's handler reads round, which is null until a probe sets it.
  Probe(*state_);
  Schedule(state_);
}

LoopWatchdog::~LoopWatchdog() {
  state_->timer.cancel();
}

void LoopWatchdog::Probe(State& state) {
  state.round = std::make_shared<Round>();
  for (boost::asio::io_context* loop : state.loops)
    boost::asio::post(*loop, [round = state.round] { round->answered.fetch_add(1); });
}

void LoopWatchdog::Schedule(const std::shared_ptr<State>& state) {
  state->timer.expires_after(state->interval);
  // Held weakly, so that a pending wait does not keep the state alive after the watchdog.
  state->timer.async_wait([weak = std::weak_ptr<State>(state)](boost::system::error_code ec) {
    const std::shared_ptr<State> locked = weak.lock();
    if (ec || !locked) return;
    if (locked->round->answered.load() == locked->loops.size()) {
      locked->alive();
      Probe(*locked);
    }
    Schedule(locked);
  });
}

}  // namespace common
