#include "fuzz/serve_bytes.hpp"

#include "http/request_budget.hpp"
#include "http/server.hpp"
#include "http/session.hpp"
#include "kovoapi/api_archive.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <boost/asio/write.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace fuzz {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using kovoapi::session::Serving;

// The in-memory stream of ServeBytes as a session's transport: its client has sent all its
// bytes and closed its side, so every wait ends at once.
class StreamTransport {
 public:
  explicit StreamTransport(boost::beast::test::stream& stream) : stream_(stream) {}

  auto ReadSome(asio::mutable_buffer into) {
    return stream_.async_read_some(into, kovoapi::session::kNoThrow);
  }
  asio::awaitable<error_code> AwaitReadable(std::optional<std::chrono::milliseconds>) {
    co_return stream_.str().empty() ? error_code(asio::error::eof) : error_code{};
  }
  std::size_t Available() { return stream_.str().size(); }
  // Every answer takes the asynchronous write.
  std::size_t WriteNow(std::span<const asio::const_buffer>) { return 0; }
  auto Write(kovoapi::session::WriteRest rest) {
    return asio::async_write(stream_, rest, kovoapi::session::kNoThrow);
  }
  void ShutdownSend() { stream_.close(); }

 private:
  boost::beast::test::stream& stream_;
};

asio::awaitable<void> ServeStream(boost::beast::test::stream stream,
                                  std::shared_ptr<const Serving> serving) {
  StreamTransport transport(stream);
  co_await kovoapi::session::Serve(transport, std::move(serving), nullptr);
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
  // The import's larger body, as the server takes it.
  kovoapi::LargeBody large{std::string(kovoapi::kImportPath),
                           kovoapi::ImportBodyLimit(kovoapi::kDefaultRequestBudget)};
  auto budget = std::make_shared<kovoapi::RequestBudget>(kovoapi::kDefaultRequestBudget,
                                                         kovoapi::session::RequestMost(large),
                                                         kovoapi::session::kLane);
  asio::co_spawn(
      io,
      ServeStream(std::move(server), std::make_shared<const Serving>(
                                         Serving{handler, refusalHeaders, std::move(budget),
                                                 kovoapi::kDefaultStallLimit, std::move(large)})),
      kovoapi::session::OnConnectionEnd);
  io.run();
  return std::string(client.str());
}

}  // namespace fuzz
