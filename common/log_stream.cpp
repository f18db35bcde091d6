#include "common/log_stream.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

namespace common {
namespace {

// The writing thread keeps a batch buffer of up to this size between batches.
constexpr std::size_t kKeptBatch = 64u << 10;
// Once woken, the writing thread lets entries gather for up to this long before it takes
// them, so that a busy server wakes it about once per this time instead of once per entry.
constexpr auto kGather = std::chrono::milliseconds(1);

}  // namespace

LogStream::LogStream(int fd, std::size_t room) : fd_(fd), room_(room) {
  writer_ = std::thread([this] { WriteOut(); });
  ::pthread_setname_np(writer_.native_handle(), "log writer");
}

LogStream::~LogStream() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

bool LogStream::FitsLocked(std::size_t size) const {
  return unwritten_ == 0 || unwritten_ + size <= room_;
}

void LogStream::QueueLocked(std::string_view entry) {
  queued_.append(entry);
  unwritten_ += entry.size();
  if (idle_) {
    idle_ = false;
    wake_.notify_one();
  }
}

void LogStream::Write(std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (sink_) {
    sink_(entry);
    return;
  }
  QueueLocked(entry);
}

boost::asio::awaitable<void> LogStream::WriteWhenRoom(std::string entry) {
  {
    std::lock_guard lock(mutex_);
    if (sink_) {
      sink_(entry);
      co_return;
    }
    if (waiting_.empty() && FitsLocked(entry.size())) {
      QueueLocked(entry);
      co_return;
    }
  }
  co_await Suspend([this, &entry](Suspended coroutine) {
    std::unique_lock lock(mutex_);
    // The writing thread may have made room since the check above.
    if (waiting_.empty() && FitsLocked(entry.size())) {
      QueueLocked(entry);
      lock.unlock();
      std::move(coroutine).Resume();
      return;
    }
    waiting_.push_back(Waiting{std::move(entry), std::move(coroutine)});
  });
}

void LogStream::Written(std::size_t bytes) {
  std::vector<Suspended> resumed;
  {
    std::lock_guard lock(mutex_);
    unwritten_ -= bytes;
    while (!waiting_.empty() && FitsLocked(waiting_.front().entry.size())) {
      queued_.append(waiting_.front().entry);
      unwritten_ += waiting_.front().entry.size();
      resumed.push_back(std::move(waiting_.front().coroutine));
      waiting_.pop_front();
    }
    if (unwritten_ == 0) drained_.notify_all();
  }
  for (Suspended& coroutine : resumed) std::move(coroutine).Resume();
}

void LogStream::WriteOut() {
  std::string batch;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      while (queued_.empty() && !ending_) {
        idle_ = true;
        wake_.wait(lock);
      }
      idle_ = false;
      if (queued_.empty()) return;
      // What is queued goes out at once when someone waits for it: Flush, the end, or
      // entries waiting for room.
      const std::size_t enough = std::min(kKeptBatch, room_ / 2);
      wake_.wait_for(lock, kGather, [this, enough] {
        return ending_ || flushing_ > 0 || !waiting_.empty() || queued_.size() >= enough;
      });
      batch.swap(queued_);
    }
    // A log has nowhere to report its own failure, so errors other than an interruption
    // drop the rest of the batch.
    std::string_view rest = batch;
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      std::size_t done = n < 0 ? rest.size() : static_cast<std::size_t>(n);
      rest.remove_prefix(done);
      Written(done);
    }
    batch.clear();
    if (batch.capacity() > kKeptBatch) std::string().swap(batch);
  }
}

void LogStream::Flush() {
  std::unique_lock lock(mutex_);
  ++flushing_;
  wake_.notify_one();
  drained_.wait(lock, [this] { return unwritten_ == 0; });
  --flushing_;
}

LogStream::Sink LogStream::SetSink(Sink sink) {
  std::lock_guard lock(mutex_);
  return std::exchange(sink_, std::move(sink));
}

}  // namespace common
