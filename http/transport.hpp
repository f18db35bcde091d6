#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>

namespace kovoapi::session {

// Completes an asynchronous operation with its error code as a value.
inline constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

// What is left to write of an answer or an interim answer.
using WriteRest = boost::beast::buffers_suffix<std::span<const boost::asio::const_buffer>>;

// What a session needs of the connection it serves, whatever carries it: the listener's TCP
// sockets (TcpTransport) and the fuzzer's in-memory stream. Everything a session waits for
// is written once, in the session, on these operations:
// - ReadSome(buffer): awaits some bytes into the buffer, giving an error code and how many;
// - AwaitReadable(patience): awaits bytes to read without taking them, or the end of the
//   stream or an error; with a patience, timed_out when none came within it;
// - Available(): how many bytes a read takes now without waiting;
// - WriteNow(buffers): writes what the connection takes of them now, never waiting, and
//   gives how many bytes;
// - Write(rest): awaits the writing of all of rest, giving an error code and how many;
// - ShutdownSend(): ends the sending side, so that the client sees the end of the data.
template <class T>
concept Transport = requires(T& t, boost::asio::mutable_buffer into,
                             std::span<const boost::asio::const_buffer> out, WriteRest rest,
                             std::optional<std::chrono::milliseconds> patience) {
  t.ReadSome(into);
  { t.AwaitReadable(patience) } -> std::same_as<boost::asio::awaitable<boost::system::error_code>>;
  { t.Available() } -> std::same_as<std::size_t>;
  { t.WriteNow(out) } -> std::same_as<std::size_t>;
  t.Write(rest);
  t.ShutdownSend();
};

}  // namespace kovoapi::session
