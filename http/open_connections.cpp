#include "http/open_connections.hpp"

#include "common/log_text.hpp"
#include "common/process_log.hpp"

#include <boost/asio/post.hpp>

#include <atomic>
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

void OpenConnections::AddExpected() {
  std::lock_guard lock(mutex_);
  ++expected_;
}

void OpenConnections::RemoveExpected() {
  std::lock_guard lock(mutex_);
  --expected_;
  if (entries_.empty() && expected_ == 0) none_.notify_all();
}

void OpenConnections::Drain() {
  draining_.store(true, std::memory_order_release);
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    entries.assign(entries_.begin(), entries_.end());
  }
  // A connection that becomes idle after this sees the flag before it waits.
  for (std::shared_ptr<Entry>& entry : entries) {
    boost::asio::post(entry->strand_, [entry] {
      if (entry->socket_ == nullptr || entry->phase_ != Phase::kIdle) return;
      boost::system::error_code ignored;
      entry->socket_->cancel(ignored);
    });
  }
}

namespace {

// Counts the connections closed by one CloseUnfinished and logs them once the last of its
// tasks is done.
struct ClosedCount {
  std::atomic<std::size_t> closed = 0;
  ~ClosedCount() {
    if (closed > 0)
      common::Log("Closed " + std::to_string(closed.load()) +
                  " connections that held no whole request as the server stopped.");
  }
};

}  // namespace

void OpenConnections::CloseUnfinished() {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    entries.assign(entries_.begin(), entries_.end());
  }
  auto count = std::make_shared<ClosedCount>();
  for (std::shared_ptr<Entry>& entry : entries) {
    boost::asio::post(entry->strand_, [entry, count] {
      if (entry->socket_ == nullptr ||
          (entry->phase_ != Phase::kIdle && entry->phase_ != Phase::kReading))
        return;
      // Both ways, for good: the read under way and any later one find the end of the stream,
      // also while the connection waits for something else.
      boost::system::error_code ignored;
      entry->socket_->shutdown(ConnectionSocket::shutdown_both, ignored);
      ++count->closed;
    });
  }
}

std::vector<std::string> OpenConnections::RequestsBeingServed() const {
  std::vector<std::string> serving;
  std::lock_guard lock(mutex_);
  for (const std::shared_ptr<Entry>& entry : entries_) {
    if (entry->phase_ != Phase::kServing || entry->request_ == nullptr) continue;
    const Request& r = *entry->request_;
    std::string name = r.method + " ";
    common::AppendLogText(name, std::string_view(r.target).substr(0, kNamedTarget));
    if (r.target.size() > kNamedTarget) name += "...";
    serving.push_back(std::move(name));
  }
  return serving;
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
