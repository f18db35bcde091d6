#pragma once

#include "http/open_connections.hpp"
#include "http/transport.hpp"

#include "common/socket_readiness.hpp"

#include <boost/asio/write.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace kovoapi::session {

// A listener's connection, served over its TCP socket (see Transport). Reads and writes
// go to the socket as they are, without a frame of their own.
class TcpTransport {
 public:
  explicit TcpTransport(ConnectionSocket& socket) : socket_(socket) {}

  // A read that takes less than it had room for leaves the socket empty, so the read after
  // the answer waits for the client's next bytes instead of trying the socket first.
  auto ReadSome(boost::asio::mutable_buffer into) {
    return common::AsyncReadSomeDraining(socket_, into, kNoThrow);
  }
  // A peek completes at once when bytes are waiting, which a readiness wait on the
  // edge-triggered loop would miss. The end is told by the peek itself: a read after it
  // would wait for a readiness that a closed connection never gives again.
  boost::asio::awaitable<boost::system::error_code> AwaitReadable(
      std::optional<std::chrono::milliseconds> patience);
  std::size_t Available();
  // The socket does not block (see Listener::Impl::Spawn): a send takes what fits and never
  // waits. One that is not so set writes nothing here, and Write sends it all.
  std::size_t WriteNow(std::span<const boost::asio::const_buffer> buffers);
  auto Write(WriteRest rest) { return boost::asio::async_write(socket_, rest, kNoThrow); }
  void ShutdownSend();

 private:
  ConnectionSocket& socket_;
};

}  // namespace kovoapi::session
