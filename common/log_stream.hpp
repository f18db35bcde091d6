#pragma once

#include "common/suspended.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace common {

// A stream of whole entries, such as the lines of a log, that concurrent writers share.
// Entries of concurrent writers never mix and keep the order in which they were queued.
// A thread of the stream's own writes them to a file descriptor, so a reader that stops
// reading (a full pipe) stalls that thread only; woken, it lets entries gather for a
// moment and writes them together. The queue has a bounded room: coroutines
// wait for room without holding up their thread (WriteWhenRoom); places that cannot wait,
// and log rarely, queue at once (Write).
class LogStream {
 public:
  using Sink = std::function<void(std::string_view entry)>;

  static constexpr std::size_t kDefaultRoom = 8u << 20;

  explicit LogStream(int fd, std::size_t room = kDefaultRoom);
  // Writes out everything queued, then ends the writing thread.
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  // Queues the entry at once, even when the queue is over its room.
  void Write(std::string_view entry);

  // Queues the entry if it need not wait for room (see WriteWhenRoom); false when it would.
  bool TryWrite(std::string_view entry);

  // The most a batch of entries (see LogBatch) holds.
  static constexpr std::size_t kBatchMost = 64u << 10;
  // Whether a batch of up to kBatchMost may gather now, to be queued at once later: no entry
  // waits for room and the room left holds a batch. Any thread, without the lock, so the answer
  // may be a moment old; each event loop's batch may then pass the room once. False while a
  // sink takes the entries, which gets each as it comes.
  bool TakesBatch() const { return takesBatch_.load(std::memory_order_relaxed); }

  // Queues the entry once the bytes not yet written leave room for it, after the entries
  // that waited before it; an entry larger than the room waits for an empty queue. Only
  // the awaiting coroutine waits; it goes on on its own executor.
  boost::asio::awaitable<void> WriteWhenRoom(std::string entry);

  // Returns once every entry queued so far has reached the descriptor.
  void Flush();
  // The same, waiting until the deadline at most; true when everything has been written.
  bool FlushUntil(std::chrono::steady_clock::time_point deadline);

  // From now on every entry is queued at once, and those waiting for room are queued now
  // and their coroutines let go on: a server that stops answers the requests it holds
  // instead of leaving them to wait for a reader that may never come back.
  void StopWaiting();

  // Queues the entries of the coroutines that wait for room on these event loops, and
  // destroys those coroutines without resuming them. For loops that have stopped and are
  // about to go: resumed later, they would run on a loop that is gone.
  void DropWaitingOn(std::span<const boost::asio::execution_context* const> loops);

  // Tries once, without waiting, to write a line saying how many lines are still not
  // written, for a process that ends without them. True when there were none.
  bool SayUnwritten();

  // Every stream alive, for what the process does with all its logs at its end.
  static void ForEach(const std::function<void(LogStream&)>& each);
  // StopWaiting for every stream, those made later included.
  static void StopWaitingAll();

  // What waits to be written now, and how often an entry has had to wait for room.
  struct Backlog {
    std::size_t bytes = 0;    // queued or being written
    std::size_t waiting = 0;  // entries waiting for room
    std::uint64_t waits = 0;  // entries that waited for room, ever
  };
  Backlog backlog();

  // Sends later entries to sink instead, one call per entry under a lock (tests read
  // them so); none restores the descriptor. Gives the previous sink.
  Sink SetSink(Sink sink);

 private:
  struct Waiting {
    std::string entry;
    Suspended coroutine;
  };

  bool FitsLocked(std::size_t size) const;
  // Sets takesBatch_ anew after a change of what is queued, waiting or the sink.
  void UpdateTakesBatchLocked();
  void QueueLocked(std::string_view entry);
  void WriteOut();
  // Counts bytes (holding lines line feeds) as written and lets waiting entries in that now
  // fit.
  void Written(std::size_t bytes, std::size_t lines);

  const int fd_;
  const std::size_t room_;
  std::mutex mutex_;
  std::condition_variable wake_;     // the writing thread: entries queued, or the end
  std::condition_variable drained_;  // Flush: nothing left unwritten
  Sink sink_;                        // none: the descriptor
  std::string queued_;               // entries the writing thread has not taken yet
  std::size_t unwritten_ = 0;        // bytes queued or taken but not yet written
  std::size_t unwrittenLines_ = 0;   // the line feeds among them
  bool waits_ = true;                // entries may wait for room (see StopWaiting)
  std::deque<Waiting> waiting_;      // entries waiting for room, in their order
  std::uint64_t waited_ = 0;         // entries that have waited for room
  bool idle_ = false;                // the writing thread sleeps until woken
  int flushing_ = 0;                 // callers of Flush waiting
  bool ending_ = false;
  // Read by every event loop: written only when it changes, so that it stays in their caches.
  std::atomic<bool> takesBatch_ = false;
  std::thread writer_;  // last: started once everything else is set up
};

}  // namespace common
