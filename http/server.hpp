#pragma once

#include "common/error.hpp"
#include "http/http.hpp"
#include "http/large_body.hpp"
#include "http/request_counts.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovoapi {

// What the requests of all connections may hold in memory together unless told otherwise.
inline constexpr std::size_t kDefaultRequestBudget = 1u << 30;
// How long a connection whose request holds more of that budget than an ordinary request
// does waits for its client's next bytes unless told otherwise.
inline constexpr std::chrono::milliseconds kDefaultStallLimit = std::chrono::seconds(30);

// What a listener's requests and connections come to now.
struct ListenerStats {
  RequestTotals requests;
  std::size_t connections = 0;    // open
  std::size_t budgetLimit = 0;    // the request budget's bytes
  std::size_t budgetHeld = 0;     // of them, held by connections
  std::size_t budgetWaiting = 0;  // connections waiting for the budget
};

// The HTTP listener: plain HTTP/1.1 and 1.0 on one TCP address, one coroutine
// per connection, persistent connections and pipelined requests answered in
// order. Request headers may total 1 MiB (more: 431 and the
// connection is closed); a body over 8 MiB (over largeBody's limit on its path) is answered
// 413 and reaches no handler; refusalHeaders (when given) adds to both answers. An answer whose
// header fields are too large to write becomes 414 for a redirect, 500 otherwise.
// An exception escaping the handler closes its connection without an answer and
// is logged once; the listener goes on. The bytes of request headers and bodies
// that all connections hold have one budget of requestBytes (see AdmissionCore):
// a connection is charged for what it has received, an ordinary request never
// waits, and while the budget is spent, connections reading large headers or
// bodies are not read from until it has room. Once a body is complete its share
// counts it twice (the handler's copy of it) and is held until it is answered. A
// connection holding more than an ordinary request's share that receives nothing
// for stallLimit is closed without an answer, and what it held goes to the others;
// so is one whose client takes nothing more of an answer for stallLimit.
//
// The HTTP library stays inside the session (session.hpp) and the listener's sources, so
// including this header is cheap.
class Listener {
 public:
  // The port of a "host:port" address as Open reads it, or why Open would refuse it.
  static common::Result<std::uint16_t> PortOf(std::string_view address);

  // Binds and listens on "host:port" ("0.0.0.0:8080", "127.0.0.1:0",
  // "[::1]:0"; an empty host is every interface; port 0 picks a free port).
  // The host must be a numeric address or "localhost". Nothing is accepted
  // until Run is awaited. Every connection runs on io, so the handler is called
  // from whichever threads run io.
  static common::Result<std::unique_ptr<Listener>> Open(
      boost::asio::io_context& io, std::string_view address, Handler handler,
      RefusalHeaders refusalHeaders = {}, std::size_t requestBytes = kDefaultRequestBudget,
      std::chrono::milliseconds stallLimit = kDefaultStallLimit,
      std::span<const std::string> routes = {}, LargeBody largeBody = {});
  // The same over several event loops, each run by one thread of its own: it accepts on the
  // first and hands the connections to them in turn. None may be null; at least one. Each
  // loop's request lines gather without a lock and go to the log in batches (see
  // common::LogBatch).
  static common::Result<std::unique_ptr<Listener>> Open(
      std::vector<boost::asio::io_context*> contexts, std::string_view address, Handler handler,
      RefusalHeaders refusalHeaders = {}, std::size_t requestBytes = kDefaultRequestBudget,
      std::chrono::milliseconds stallLimit = kDefaultStallLimit,
      std::span<const std::string> routes = {}, LargeBody largeBody = {});

  // Closes the listener (see Close). Destroy it before its io_contexts.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The bound port (useful when port 0 was asked for).
  std::uint16_t port() const;

  // The accept loop: runs until accepting fails for good or Close is called,
  // then gives the reason. Running out of file descriptors is not such a
  // failure: it waits briefly and accepts again. Await it once, for example
  // co_spawn(io, listener->Run(), handler).
  boost::asio::awaitable<common::Error> Run();

  // Stops accepting; Run then ends with an error. Connections already open
  // are served on. Safe to call from any thread, more than once.
  void Close();

  // Stops accepting as Close does, once the connections the kernel has already taken in
  // are accepted; from then on each connection closes after its current answer (which
  // says so), and one waiting for its next request gets a moment for a request already
  // on its way, then closes. A second after, the connections still waiting for a request
  // or reading one are closed without an answer. Safe to call from any thread, more than
  // once.
  void Drain();
  // Blocks until every connection has closed or the deadline has passed; true when all
  // have. Never on a thread that runs the listener's event loops.
  bool WaitUntilClosed(std::chrono::steady_clock::time_point deadline);
  // The connections open now.
  std::size_t connections() const;
  // The requests being served now (see OpenConnections::RequestsBeingServed); only while
  // no thread runs the event loops.
  std::vector<std::string> RequestsBeingServed() const;
  // Its requests, counted apart for each of the routes (see RequestCounts), its connections
  // and its request budget; any thread.
  ListenerStats stats() const;

  // Opaque: what the accept loop and the connections share.
  struct Impl;

 private:
  explicit Listener(std::shared_ptr<Impl> impl);
  static common::Result<std::unique_ptr<Listener>> OpenOn(
      std::vector<boost::asio::io_context*> contexts, bool oneThreadEach, std::string_view address,
      Handler handler, RefusalHeaders refusalHeaders, std::size_t requestBytes,
      std::chrono::milliseconds stallLimit, std::span<const std::string> routes,
      LargeBody largeBody);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kovoapi
