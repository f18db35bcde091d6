/*
 * Runs a session's waits and immediate operations on a TCP socket. AwaitReadable hands errors back
 * as values, while the other functions drop them, so a failed count or write shows only as 0
 * bytes.
 */
#include "http/tcp_transport.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <tuple>
#include <variant>

namespace kovoapi::session {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<error_code> TcpTransport::AwaitReadable(
    std::optional<std::chrono::milliseconds> patience) {
  using namespace asio::experimental::awaitable_operators;
  char byte = 0;
  auto peek = [this, &byte] {
    return socket_.async_receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, kNoThrow);
  };
  if (!patience) co_return std::get<0>(co_await peek());
  asio::steady_timer timer(socket_.get_executor(), *patience);
  // The first to finish cancels the other. A failed peek also counts as finished, since its error
  // is a value and not an exception; index 1 means the timer won.
  auto first = co_await (peek() || timer.async_wait(kNoThrow));
  if (first.index() == 1) co_return error_code(asio::error::timed_out);
  co_return std::get<0>(std::get<0>(first));
}

std::size_t TcpTransport::Available() {
  error_code ignored;
  return socket_.available(ignored);
}

std::size_t TcpTransport::WriteNow(std::span<const asio::const_buffer> buffers) {
  if (!socket_.non_blocking()) return 0;
  error_code ignored;
  return socket_.write_some(buffers, ignored);
}

void TcpTransport::ShutdownSend() {
  error_code ignored;
  socket_.shutdown(ConnectionSocket::shutdown_send, ignored);
}

}  // namespace kovoapi::session
