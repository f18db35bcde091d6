/*
 * Keeps the open connections and a count of expected ones under one mutex, so that a stop can
 * drain them and wait until both are gone. Add returns a registration whose end calls Remove.
 * Sockets and idle flags are not under the mutex: work on them is posted to the connection's
 * strand.
 */
#include "kovoapi/open_connections.hpp"

#include <boost/asio/post.hpp>

#include <vector>

namespace kovoapi {

OpenConnections::Registration OpenConnections::Add(ConnectionSocket& socket) {
  auto entry = std::make_shared<Entry>(*this, socket);
  {
    std::lock_guard lock(mutex_);
    entries_.insert(entry);
  }
  return Registration(*this, std::move(entry));
}

void OpenConnections::Remove(const std::shared_ptr<Entry>& entry) {
  entry->socket_ = nullptr;
  std::lock_guard lock(mutex_);
  entries_.erase(entry);
  if (entries_.empty() && expected_ == 0) none_.notify_all();
}

void OpenConnections::Expect() {
  std::lock_guard lock(mutex_);
  ++expected_;
}

void OpenConnections::Settle() {
  std::lock_guard lock(mutex_);
  // Call once for each Expect, and after Add for a connection that registers; in the other order
  // both could be zero for a moment and end the wait early.
  --expected_;
  if (entries_.empty() && expected_ == 0) none_.notify_all();
}

void OpenConnections::Drain() {
  draining_.store(true, std::memory_order_release);
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    // The copies keep each entry alive until its posted task has run, even if Remove erases it
    // meanwhile.
    entries.assign(entries_.begin(), entries_.end());
  }
  // A connection that becomes idle after this sees the flag before it waits.
  for (std::shared_ptr<Entry>& entry : entries) {
    boost::asio::post(entry->strand_, [entry] {
      // By the time this runs the connection may have ended or begun a request; then its socket is
      // left alone.
      if (entry->socket_ == nullptr || !entry->idle_) return;
      boost::system::error_code ignored;
      entry->socket_->cancel(ignored);
    });
  }
}

bool OpenConnections::WaitUntilNone(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return none_.wait_until(lock, deadline, [this] { return entries_.empty() && expected_ == 0; });
}

std::size_t OpenConnections::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace kovoapi
