#pragma once

#include "database/batch_plan.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace database {

// The rules of one event loop's batcher, without connections, timers or coroutines: each
// call is an event (a read is queued, a batch goes out, a batch's answers are in, the
// patience is over, a batch ended without its answers) and answers what to do next. The
// caller makes the calls on its loop, one at a time, and does what they answer: starts a
// batch, sets its timer, sends the reads it is given. Read is a queued read, what its
// answer goes back to.
//
// Now is called for the time only when the batches out might hold the reads back, so
// that an idle loop's lone read costs no look at the clock.
template <class Read>
class BatchCore {
 public:
  // Nothing to do: no read is queued, a batch is being formed that the reads join, or the
  // timer is set already.
  struct Nothing {};
  // Start a batch. With gather, it lets the handlers ready on the loop queue their reads
  // first; it tells Sent once it has a connection.
  struct Form {
    bool gather;
  };
  // The batches out hold back the queued reads until then: tell PatienceOver at that time.
  struct SetTimer {
    BatchClock::time_point at;
  };
  using Action = std::variant<Nothing, Form, SetTimer>;

  // What a batch that goes out takes: its reads, from the front of the queue, and what
  // to do next for the reads that stay queued.
  struct Batch {
    std::vector<Read> reads;
    Action next;
  };

  explicit BatchCore(BatchClock::duration patience) : patience_(patience) {}

  // A read is queued; bytes: those of its parameters.
  template <class Now>
  Action Queued(Read read, std::size_t bytes, Now&& now) {
    queued_.push_back(Entry{std::move(read), bytes});
    return Next(true, now);
  }

  // The batch formed has its connection and goes out now. A batch out is told by when it
  // was sent: two sent at one moment hold the reads back alike.
  template <class Now>
  Batch Sent(BatchClock::time_point sent, Now&& now) {
    std::vector<std::size_t> bytes;
    bytes.reserve(queued_.size());
    for (const Entry& e : queued_) bytes.push_back(e.bytes);
    Batch batch;
    for (std::size_t n = BatchSize(bytes); n > 0; --n) {
      batch.reads.push_back(std::move(queued_.front().read));
      queued_.pop_front();
    }
    forming_ = false;
    out_.push_back(sent);
    batch.next = Next(false, now);
    return batch;
  }

  // Every answer of the batch sent then is in: the reads that came meanwhile may go out
  // at once.
  template <class Now>
  Action Answered(BatchClock::time_point sent, Now&& now) {
    Forget(sent);
    return Next(false, now);
  }

  // The time the timer was set at has come.
  template <class Now>
  Action PatienceOver(Now&& now) {
    timerSet_ = false;
    return Next(false, now);
  }

  // The batch being formed (none), or the one out sent then, ended without its answers: its
  // loop shut down. No batch will come for the reads queued, so they end with it; they are
  // given to the caller to end outside the core.
  std::deque<Read> Ended(std::optional<BatchClock::time_point> sent) {
    if (sent)
      Forget(*sent);
    else
      forming_ = false;
    std::deque<Read> ended;
    for (Entry& e : queued_) ended.push_back(std::move(e.read));
    queued_.clear();
    return ended;
  }

  std::size_t queued() const { return queued_.size(); }
  std::size_t out() const { return out_.size(); }

 private:
  struct Entry {
    Read read;
    std::size_t bytes;
  };
  void Forget(BatchClock::time_point sent) {
    out_.erase(std::find(out_.begin(), out_.end(), sent));
  }

  // Starts a batch if FormsBatch says so; else, if the batches out hold the reads back,
  // sets the timer for when they stop. Under load the timer is set once for many batches:
  // when it ends, the reads then held back by newer batches set it again for those.
  template <class Now>
  Action Next(bool gather, Now& now) {
    if (queued_.empty() || forming_) return Nothing{};
    std::size_t holdingBack = out_.size();
    if (holdingBack >= kMaxBatchesOut) holdingBack = HoldingBack(out_, now(), patience_);
    if (FormsBatch(queued_.size(), forming_, holdingBack)) {
      forming_ = true;
      return Form{gather};
    }
    if (timerSet_) return Nothing{};
    timerSet_ = true;
    return SetTimer{HeldBackUntil(out_, patience_)};
  }

  const BatchClock::duration patience_;
  std::deque<Entry> queued_;
  bool forming_ = false;  // a batch is being formed: a read that comes joins it
  // When each batch whose answers are not all in was sent.
  std::vector<BatchClock::time_point> out_;
  bool timerSet_ = false;
};

}  // namespace database
