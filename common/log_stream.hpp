#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace common {

// A stream of whole entries, such as the lines of a log, that concurrent writers share.
// Entries of concurrent writers never mix and keep the order in which they were written.
// The default sink is a file descriptor: while one writer is writing to it, the others
// only queue their entries, and that writer takes the queued entries along in its next
// write before it returns; so a busy log costs one system call per batch, not per
// entry, and no writer waits for another's system call.
class LogStream {
 public:
  using Sink = std::function<void(std::string_view entry)>;

  explicit LogStream(int fd);

  void Write(std::string_view entry);

  // Returns once every entry written so far has reached the descriptor.
  void Flush();

  // Sends later entries to sink instead, one call per entry under a lock (tests read
  // them so); none restores the descriptor. Gives the previous sink.
  Sink SetSink(Sink sink);

 private:
  void WriteOut(std::string_view bytes) const;

  const int fd_;
  std::mutex mutex_;
  std::condition_variable drained_;
  Sink sink_;             // none: the descriptor
  std::string queued_;    // entries a writer will take along
  bool writing_ = false;  // some thread is writing to the descriptor
};

}  // namespace common
