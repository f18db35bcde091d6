#include "common/log_stream.hpp"

#include "common/process_log.hpp"

#include <pthread.h>
#include <sys/uio.h>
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

std::size_t LinesIn(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The streams alive, for ForEach.
struct Streams {
  std::mutex mutex;
  std::vector<LogStream*> all;
  bool waits = true;  // false once StopWaiting was called for all: later streams start so
};

Streams& AllStreams() {
  static Streams streams;
  return streams;
}

}  // namespace

LogStream::LogStream(int fd, std::size_t room) : fd_(fd), room_(room) {
  writer_ = std::thread([this] { WriteOut(); });
  ::pthread_setname_np(writer_.native_handle(), "log writer");
  Streams& streams = AllStreams();
  std::lock_guard lock(streams.mutex);
  streams.all.push_back(this);
  waits_ = streams.waits;
  std::lock_guard own(mutex_);
  UpdateTakesBatchLocked();
}

LogStream::~LogStream() {
  {
    Streams& streams = AllStreams();
    std::lock_guard lock(streams.mutex);
    std::erase(streams.all, this);
  }
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void LogStream::ForEach(const std::function<void(LogStream&)>& each) {
  Streams& streams = AllStreams();
  std::lock_guard lock(streams.mutex);
  for (LogStream* stream : streams.all) each(*stream);
}

void LogStream::StopWaitingAll() {
  Streams& streams = AllStreams();
  std::lock_guard lock(streams.mutex);
  streams.waits = false;
  for (LogStream* stream : streams.all) stream->StopWaiting();
}

bool LogStream::FitsLocked(std::size_t size) const {
  return unwritten_ == 0 || unwritten_ + size <= room_;
}

void LogStream::UpdateTakesBatchLocked() {
  const bool takes = !sink_ && (!waits_ || (waiting_.empty() && unwritten_ + kBatchMost <= room_));
  if (takes != takesBatch_.load(std::memory_order_relaxed))
    takesBatch_.store(takes, std::memory_order_relaxed);
}

void LogStream::QueueLocked(std::string_view entry) {
  queued_.append(entry);
  unwritten_ += entry.size();
  unwrittenLines_ += LinesIn(entry);
  UpdateTakesBatchLocked();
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

bool LogStream::TryWrite(std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (sink_) {
    sink_(entry);
    return true;
  }
  if (waits_ && (!waiting_.empty() || !FitsLocked(entry.size()))) return false;
  QueueLocked(entry);
  return true;
}

boost::asio::awaitable<void> LogStream::WriteWhenRoom(std::string entry) {
  {
    std::lock_guard lock(mutex_);
    if (sink_) {
      sink_(entry);
      co_return;
    }
    if (!waits_ || (waiting_.empty() && FitsLocked(entry.size()))) {
      QueueLocked(entry);
      co_return;
    }
  }
  co_await Suspend([this, &entry](Suspended coroutine) {
    std::unique_lock lock(mutex_);
    // The writing thread may have made room since the check above.
    if (!waits_ || (waiting_.empty() && FitsLocked(entry.size()))) {
      QueueLocked(entry);
      lock.unlock();
      std::move(coroutine).Resume();
      return;
    }
    waiting_.push_back(Waiting{std::move(entry), std::move(coroutine)});
    ++waited_;
    UpdateTakesBatchLocked();
  });
}

LogStream::Backlog LogStream::backlog() {
  std::lock_guard lock(mutex_);
  return Backlog{unwritten_, waiting_.size(), waited_};
}

void LogStream::Written(std::size_t bytes, std::size_t lines) {
  std::vector<Suspended> resumed;
  {
    std::lock_guard lock(mutex_);
    unwritten_ -= bytes;
    unwrittenLines_ -= lines;
    while (!waiting_.empty() && FitsLocked(waiting_.front().entry.size())) {
      QueueLocked(waiting_.front().entry);
      resumed.push_back(std::move(waiting_.front().coroutine));
      waiting_.pop_front();
    }
    UpdateTakesBatchLocked();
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
      const std::size_t lines = LinesIn(rest.substr(0, done));
      rest.remove_prefix(done);
      Written(done, lines);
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

bool LogStream::FlushUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ++flushing_;
  wake_.notify_one();
  const bool written = drained_.wait_until(lock, deadline, [this] { return unwritten_ == 0; });
  --flushing_;
  return written;
}

void LogStream::StopWaiting() {
  std::deque<Waiting> waiting;
  {
    std::lock_guard lock(mutex_);
    waits_ = false;
    waiting.swap(waiting_);
    for (const Waiting& w : waiting) QueueLocked(w.entry);
    UpdateTakesBatchLocked();
  }
  for (Waiting& w : waiting) std::move(w.coroutine).Resume();
}

void LogStream::DropWaitingOn(std::span<const boost::asio::execution_context* const> loops) {
  std::vector<Suspended> dropped;
  {
    std::lock_guard lock(mutex_);
    std::deque<Waiting> kept;
    for (Waiting& w : waiting_) {
      const bool onLoop = std::any_of(loops.begin(), loops.end(),
                                      [&w](const auto* loop) { return w.coroutine.On(*loop); });
      if (!onLoop) {
        kept.push_back(std::move(w));
        continue;
      }
      QueueLocked(w.entry);
      dropped.push_back(std::move(w.coroutine));
    }
    waiting_.swap(kept);
    UpdateTakesBatchLocked();
  }
  // Destroying a coroutine may log, so not under the lock.
  dropped.clear();
}

bool LogStream::SayUnwritten() {
  std::size_t lines = 0;
  {
    std::lock_guard lock(mutex_);
    if (unwritten_ == 0) return true;
    lines = unwrittenLines_;
  }
  // The writing thread may be in the middle of a line, so the note starts a line of its own.
  // Only a descriptor that can refuse to wait is written to: a blocked write would hold the
  // process up for good.
  std::string note = "\n";
  AppendLogTimeStamp(note);
  note += std::to_string(lines) + " log lines were not written: their reader stopped reading.\n";
  iovec piece{note.data(), note.size()};
  // The process is on its way out: a note that cannot be written either is not retried.
  [[maybe_unused]] const ssize_t written = ::pwritev2(fd_, &piece, 1, -1, RWF_NOWAIT);
  return false;
}

LogStream::Sink LogStream::SetSink(Sink sink) {
  std::lock_guard lock(mutex_);
  Sink previous = std::exchange(sink_, std::move(sink));
  UpdateTakesBatchLocked();
  return previous;
}

}  // namespace common
