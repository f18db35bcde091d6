#pragma once

#include "common/suspended.hpp"

#include <boost/asio/awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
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

  // Queues the entry once the bytes not yet written leave room for it, after the entries
  // that waited before it; an entry larger than the room waits for an empty queue. Only
  // the awaiting coroutine waits; it goes on on its own executor.
  boost::asio::awaitable<void> WriteWhenRoom(std::string entry);

  // Returns once every entry queued so far has reached the descriptor.
  void Flush();

  // Sends later entries to sink instead, one call per entry under a lock (tests read
  // them so); none restores the descriptor. Gives the previous sink.
  Sink SetSink(Sink sink);

 private:
  struct Waiting {
    std::string entry;
    Suspended coroutine;
  };

  bool FitsLocked(std::size_t size) const;
  void QueueLocked(std::string_view entry);
  void WriteOut();
  // Counts bytes as written and lets waiting entries in that now fit.
  void Written(std::size_t bytes);

  const int fd_;
  const std::size_t room_;
  std::mutex mutex_;
  std::condition_variable wake_;     // the writing thread: entries queued, or the end
  std::condition_variable drained_;  // Flush: nothing left unwritten
  Sink sink_;                        // none: the descriptor
  std::string queued_;               // entries the writing thread has not taken yet
  std::size_t unwritten_ = 0;        // bytes queued or taken but not yet written
  std::deque<Waiting> waiting_;      // entries waiting for room, in their order
  bool idle_ = false;                // the writing thread sleeps until woken
  int flushing_ = 0;                 // callers of Flush waiting
  bool ending_ = false;
  std::thread writer_;  // last: started once everything else is set up
};

}  // namespace common
