#include "common/log_stream.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace common {

LogStream::LogStream(int fd) : fd_(fd) {}

void LogStream::WriteOut(std::string_view bytes) const {
  // A log has nowhere to report its own failure, so errors other than an interruption
  // drop the rest.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void LogStream::Write(std::string_view entry) {
  std::unique_lock lock(mutex_);
  if (sink_) {
    sink_(entry);
    return;
  }
  queued_.append(entry);
  if (writing_) return;
  writing_ = true;
  std::string batch;
  while (!queued_.empty()) {
    batch.swap(queued_);
    lock.unlock();
    WriteOut(batch);
    batch.clear();
    lock.lock();
  }
  writing_ = false;
  drained_.notify_all();
}

void LogStream::Flush() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return !writing_ && queued_.empty(); });
}

LogStream::Sink LogStream::SetSink(Sink sink) {
  std::lock_guard lock(mutex_);
  return std::exchange(sink_, std::move(sink));
}

}  // namespace common
