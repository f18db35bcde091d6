#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "http/http.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace kovoapi {

// The socket of one accepted connection, on a strand of its event loop.
using ConnectionSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                     boost::asio::strand<boost::asio::io_context::executor_type>>;

// The connections a listener has open, so that a stop can close them and see them end:
// each is registered while it lives, and one waiting for its next request can be woken.
class OpenConnections {
 public:
  // What a connection does, as a stop sees it.
  enum class Phase {
    kIdle,     // waits for its next request and nothing else
    kReading,  // reads a request that is not complete yet
    kServing,  // its request is read: the handler runs or the answer is written
    kClosing,  // its last answer is out, it waits for the client to close
  };

  // One connection. Its socket and phase are touched on the connection's strand only.
  class Entry {
   public:
    Entry(OpenConnections& owner, ConnectionSocket& socket)
        : owner_(owner), strand_(socket.get_executor()), socket_(&socket) {}

    bool draining() const { return owner_.draining(); }
    // While idle, a drain may cancel the wait; a stop closes a connection still idle or
    // reading a request soon after it began (see CloseUnfinished).
    void phase(Phase phase) {
      phase_ = phase;
      if (phase != Phase::kServing) request_ = nullptr;
    }
    // The request is read and is being served; it must live until the phase changes.
    void serving(const Request& request) {
      phase_ = Phase::kServing;
      request_ = &request;
    }

   private:
    friend class OpenConnections;
    OpenConnections& owner_;
    const boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    ConnectionSocket* socket_;  // null once the connection has ended
    Phase phase_ = Phase::kIdle;
    const Request* request_ = nullptr;  // while serving
  };

  // Registers the connection until the registration goes, on the connection's strand.
  class Registration {
   public:
    Registration(OpenConnections& owner, std::shared_ptr<Entry> entry)
        : owner_(owner), entry_(std::move(entry)) {}
    ~Registration() { owner_.Remove(entry_); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    Entry* entry() const { return entry_.get(); }

   private:
    OpenConnections& owner_;
    std::shared_ptr<Entry> entry_;
  };

  // On the connection's strand.
  Registration Add(ConnectionSocket& socket);

  // Counts one expected: a connection accepted and not yet registered, or an accepting that
  // may bring some; until its RemoveExpected, WaitUntilNone waits for it too. Any thread.
  void AddExpected();
  void RemoveExpected();

  bool draining() const { return draining_.load(std::memory_order_acquire); }
  // From now on each connection closes after its current answer; those waiting for their
  // next request are woken to close. Any thread.
  void Drain();
  // Closes the connections still waiting for a request or reading one, whose client has had
  // its time to send it: they hold no request to answer. Logs how many it closed. Any thread.
  void CloseUnfinished();
  // Blocks until no connection is open or expected, or the deadline has passed; true when
  // none is.
  bool WaitUntilNone(std::chrono::steady_clock::time_point deadline);
  std::size_t size() const;
  // The most of a request's target that RequestsBeingServed names.
  static constexpr std::size_t kNamedTarget = 120;
  // The requests being served, as "<method> <target>" with the target cut short, for a stop
  // that cuts them off. Only while no thread runs the connections' event loops.
  std::vector<std::string> RequestsBeingServed() const;

 private:
  void Remove(const std::shared_ptr<Entry>& entry);

  std::atomic<bool> draining_ = false;
  mutable std::mutex mutex_;
  std::condition_variable none_;
  std::unordered_set<std::shared_ptr<Entry>> entries_;
  std::size_t expected_ = 0;
};

}  // namespace kovoapi
