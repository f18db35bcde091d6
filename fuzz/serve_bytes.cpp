#include "fuzz/serve_bytes.hpp"

#include "http/request_budget.hpp"
#include "http/server.hpp"
#include "http/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <memory>
#include <utility>

// The in-memory stream's own part of the session.
namespace kovoapi::session {

// The in-memory stream of ServeBytes: the client sees the end of the data.
template <>
void ShutdownSend(boost::beast::test::stream& stream) {
  stream.close();
}

// The in-memory stream of ServeBytes: its bytes are all there.
template <>
asio::awaitable<bool> AwaitRequest(boost::beast::test::stream&, OpenConnections::Entry*,
                                   boost::beast::flat_buffer&, RequestBudget::Share&) {
  co_return true;
}

template <>
asio::awaitable<void> AwaitClientClose(boost::beast::test::stream&) {
  co_return;
}

// The in-memory stream of ServeBytes: its bytes are all there.
template <>
asio::awaitable<std::pair<error_code, std::size_t>> AwaitBytes(
    boost::beast::test::stream&, std::optional<std::chrono::milliseconds>) {
  co_return std::pair(error_code{}, kReadChunk);
}

// The in-memory stream of ServeBytes: every answer takes the asynchronous write.
template <>
std::size_t WriteWithoutWaiting(boost::beast::test::stream&, std::span<const asio::const_buffer>) {
  return 0;
}

}  // namespace kovoapi::session

namespace fuzz {
namespace {

namespace asio = boost::asio;
using kovoapi::session::Serving;

asio::awaitable<void> ServeStream(boost::beast::test::stream stream,
                                  std::shared_ptr<const Serving> serving) {
  co_await kovoapi::session::Serve(stream, std::move(serving), nullptr);
}

}  // namespace

// The session of one connection over an in-memory stream instead of a socket,
// for the fuzzer: the same parser, limits, conversions and answers.
std::string ServeBytes(std::string_view bytes, const kovoapi::Handler& handler,
                       const kovoapi::RefusalHeaders& refusalHeaders) {
  asio::io_context io;
  boost::beast::test::stream server(io);
  boost::beast::test::stream client(io);
  server.connect(client);
  server.append(bytes);
  server.close_remote();
  asio::co_spawn(io,
                 ServeStream(std::move(server),
                             std::make_shared<const Serving>(Serving{
                                 handler, refusalHeaders,
                                 std::make_shared<kovoapi::RequestBudget>(
                                     kovoapi::kDefaultRequestBudget, kovoapi::session::kRequestMost,
                                     kovoapi::session::kLane),
                                 kovoapi::kDefaultStallLimit})),
                 kovoapi::session::OnConnectionEnd);
  io.run();
  return std::string(client.str());
}

}  // namespace fuzz
