#pragma once

#include "common/error.hpp"
#include "database/connection_settings.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>

namespace database {

struct FinishPg {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, FinishPg>;
// The event loop's watch on a connection's socket.
using PgSocket = boost::asio::generic::stream_protocol::socket;

// A connection to the server, in non-blocking mode, and the loop's watch on its socket.
struct Connected {
  PgConn conn;
  std::unique_ptr<PgSocket> socket;
};

// Connects with the settings as separate keyword/value pairs, every step of the handshake
// waited for on the event loop of the calling coroutine, which then watches the socket. The
// server's notices are not written anywhere.
boost::asio::awaitable<common::Result<Connected>> Connect(const ConnectionSettings& settings);

// Until the socket is writable, or a little while: the loop reports readiness by edges
// only, and one may have come before the wait was queued.
boost::asio::awaitable<void> WaitWritable(PgSocket& socket);

// The connection's error text on one line, without the trailing line feed.
std::string OneLine(std::string_view text);

}  // namespace database
