#include "kovoapi/server.hpp"

#include "common/log_text.hpp"
#include "common/process_log.hpp"
#include "common/text.hpp"
#include "kovoapi/open_connections.hpp"
#include "kovoapi/path.hpp"
#include "kovoapi/request_budget.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kovoapi {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

constexpr std::uint64_t kHeaderLimit = 1u << 20;
constexpr std::uint64_t kBodyLimit = 8u << 20;
// A connection reads at most this much at a time, covered by the request budget first.
constexpr std::size_t kReadChunk = 64 * 1024;
// The most one request holds: its header, its body and what a read brought beyond them.
constexpr std::size_t kRequestMost = kHeaderLimit + kBodyLimit + 2 * kReadChunk;
// How much of a refused request is still read before closing, see Refuse.
constexpr std::size_t kDrainLimit = 2 * kBodyLimit;
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// While the listener drains, how long a connection waits for a request that may already
// be on its way, and for the client to close after its last answer. A load balancer that
// sends on an idle connection as it is closed gets no answer; by now it has seen the
// listener refuse and sends elsewhere.
constexpr auto kDrainGrace = std::chrono::milliseconds(500);

using BeastResponse = http::response<http::string_body>;

// The writer takes a header name or value of at most this many bytes.
constexpr std::size_t kFieldLimit = std::numeric_limits<std::uint16_t>::max() - 2;

// What a connection serves with.
struct Serving {
  Handler handler;
  RefusalHeaders refusalHeaders;
  std::shared_ptr<RequestBudget> budget;
};

std::string Sentence(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
  text.push_back('.');
  return text;
}

common::Result<tcp::endpoint> ParseAddress(std::string_view address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return common::Error("The listen address " + std::string(address) + " has no port.");
  std::string_view host = address.substr(0, colon);
  std::string_view portText = address.substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || portText.empty())
    return common::Error("The listen address " + std::string(address) + " has no valid port.");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) return tcp::endpoint(asio::ip::address_v4::any(), port);
  if (host == "localhost") return tcp::endpoint(asio::ip::address_v4::loopback(), port);
  error_code parseError;
  asio::ip::address ip = asio::ip::make_address(host, parseError);
  if (parseError)
    return common::Error("The listen address " + std::string(address) + " has no numeric host.");
  return tcp::endpoint(ip, port);
}

// Reads one request straight into the form handlers see. Beast's own message
// container caps a single field at 64 KiB and throws beyond that, outside any
// coroutine; here only the parser's limits apply.
class RequestParser : public http::basic_parser<true> {
 public:
  RequestParser() {
    header_limit(kHeaderLimit);
    body_limit(kBodyLimit);
  }

  Request& request() { return request_; }
  int version() const { return version_; }
  // An HTTP/1.0 client knows no interim answers.
  bool expectsContinue() const {
    const std::string* expect = request_.header("Expect");
    return version_ >= 11 && expect != nullptr &&
           common::EqualsIgnoringCase(*expect, "100-continue");
  }

 private:
  void on_request_impl(http::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version, error_code&) override {
    request_.method.assign(method.data(), method.size());
    request_.target.assign(target.data(), target.size());
    version_ = version;
  }
  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                     error_code&) override {
    request_.headers.push_back(
        Header{std::string(name.data(), name.size()), std::string(value.data(), value.size())});
  }
  void on_header_impl(error_code& ec) override {
    // A request body framed by a coding other than chunked has no knowable
    // end, and reading on would take its bytes as the next request; one with a
    // coding under the chunks (gzip) would be stored as it came, undecoded.
    if (!OnlyChunked()) ec = http::error::bad_transfer_encoding;
  }
  // No Transfer-Encoding, or one that names chunked alone, once.
  bool OnlyChunked() const {
    std::size_t codings = 0;
    bool chunkedAlone = true;
    for (const Header& h : request_.headers) {
      if (!common::EqualsIgnoringCase(h.name, "Transfer-Encoding")) continue;
      std::string_view rest = h.value;
      while (true) {
        const std::size_t comma = rest.find(',');
        std::string_view coding = rest.substr(0, comma);
        while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
          coding.remove_prefix(1);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
          coding.remove_suffix(1);
        if (!coding.empty()) {
          ++codings;
          chunkedAlone = chunkedAlone && common::EqualsIgnoringCase(coding, "chunked");
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    return codings == 0 || (codings == 1 && chunkedAlone);
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length) request_.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(boost::beast::string_view body, error_code&) override {
    request_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 error_code&) override {
    request_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request request_;
  int version_ = 11;
};

// Fills in the decoded path and the query; false when the path holds a malformed escape.
bool ResolveTarget(Request& r) {
  TargetParts parts = SplitTarget(r.target);
  std::optional<std::string> path = DecodePercent(parts.path);
  if (!path) return false;
  r.path = std::move(*path);
  r.query = std::string(parts.query);
  return true;
}

// An answer with a header field too large for the writer becomes one it can write: a
// redirect to a target too long to name is 414, anything else 500. The fields that
// fit stay, CORS headers among them.
void FitForWriting(ResponseWriter& w) {
  const auto tooLarge = [](const Header& h) {
    return h.name.size() > kFieldLimit || h.value.size() > kFieldLimit;
  };
  if (std::none_of(w.headers.begin(), w.headers.end(), tooLarge)) return;
  const bool redirect = w.status >= 300 && w.status < 400 && w.header("Location") != nullptr;
  std::erase_if(w.headers, tooLarge);
  std::erase_if(w.headers, [](const Header& h) { return h.name == "Location"; });
  w.status = redirect ? 414 : 500;
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.body = redirect ? "414 URI Too Long\n" : "500 Internal Server Error\n";
}

BeastResponse ToResponse(ResponseWriter& w, int version, bool keepAlive) {
  BeastResponse res;
  res.result(static_cast<unsigned>(w.status));
  res.version(11);
  for (Header& h : w.headers) res.insert(h.name, std::move(h.value));
  res.body() = std::move(w.body);
  if (version < 11)
    res.set(http::field::connection, keepAlive ? "keep-alive" : "close");
  else
    res.keep_alive(keepAlive);
  res.prepare_payload();
  if (w.bodyOmitted) res.body().clear();
  return res;
}

BeastResponse PlainAnswer(http::status status, std::string contentType, std::string body) {
  BeastResponse res(status, 11);
  if (!contentType.empty()) res.set(http::field::content_type, std::move(contentType));
  res.body() = std::move(body);
  return res;
}

template <class Executor>
void ShutdownSend(asio::basic_stream_socket<tcp, Executor>& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// The in-memory stream of ServeBytes: the client sees the end of the data.
void ShutdownSend(boost::beast::test::stream& stream) {
  stream.close();
}

// Answers a request that cannot be read and closes the connection. What the
// client is still sending is read first (up to a bound): closing with unread
// data makes the kernel reset the connection, and the client could lose the answer.
template <class Stream>
asio::awaitable<void> Refuse(Stream& socket, BeastResponse res) {
  res.keep_alive(false);
  res.prepare_payload();
  auto [writeError, written] = co_await http::async_write(socket, res, kNoThrow);
  if (writeError) co_return;
  ShutdownSend(socket);
  std::array<char, 64 * 1024> scratch;
  for (std::size_t drained = 0; drained < kDrainLimit;) {
    auto [readError, n] = co_await socket.async_read_some(asio::buffer(scratch), kNoThrow);
    if (readError) break;
    drained += n;
  }
}

bool IsHttpParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

// Waits for the first bytes of the next request; false when the connection is to close
// instead: the client closed it or went away, or the listener drains and none came within
// the grace. The bytes are peeked, not taken: the request's read takes them. (An end of
// the stream is told here: after a read that found nothing, the event loop waits for the
// next readiness, which a closed connection never gives.)
asio::awaitable<bool> AwaitRequest(ConnectionSocket& socket, OpenConnections::Entry* entry) {
  char byte = 0;
  if (!entry->draining()) {
    entry->idle(true);
    auto [ec, n] = co_await socket.async_receive(asio::buffer(&byte, 1),
                                                 asio::socket_base::message_peek, kNoThrow);
    entry->idle(false);
    if (ec != asio::error::operation_aborted) co_return !ec && n == 1;
  }
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer grace(socket.get_executor(), kDrainGrace);
  auto first = co_await (
      socket.async_receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, kNoThrow) ||
      grace.async_wait(kNoThrow));
  if (first.index() != 0) co_return false;
  auto [ec, n] = std::get<0>(first);
  co_return !ec && n == 1;
}

// The in-memory stream of ServeBytes: its bytes are all there.
asio::awaitable<bool> AwaitRequest(boost::beast::test::stream&, OpenConnections::Entry*) {
  co_return true;
}

// After the last answer of a draining listener's connection: the client, told to close,
// does so; closing first with its bytes unread would reset the connection and could
// destroy the answer before the client has read it.
asio::awaitable<void> AwaitClientClose(ConnectionSocket& socket) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer grace(socket.get_executor(), kDrainGrace);
  auto readToEnd = [&socket]() -> asio::awaitable<void> {
    std::array<char, 4096> scratch;
    for (std::size_t drained = 0; drained < kDrainLimit;) {
      auto [readError, n] = co_await socket.async_read_some(asio::buffer(scratch), kNoThrow);
      if (readError) break;
      drained += n;
    }
  };
  co_await (readToEnd() || grace.async_wait(kNoThrow));
}

asio::awaitable<void> AwaitClientClose(boost::beast::test::stream&) {
  co_return;
}

bool Draining(const OpenConnections::Entry* entry) {
  return entry != nullptr && entry->draining();
}

// The answer to a request that is too large to read, with the caller's headers.
BeastResponse Refusal(const Serving& serving, const Request& r, int status, std::string contentType,
                      std::string body) {
  ResponseWriter w;
  w.status = status;
  if (!contentType.empty()) w.setHeader("Content-Type", std::move(contentType));
  w.body = std::move(body);
  if (serving.refusalHeaders) serving.refusalHeaders(r, w);
  FitForWriting(w);
  return ToResponse(w, 11, false);
}

// How many bytes a read may take now, once the first have come (a peek completes at once
// when bytes are waiting, which a readiness wait on the edge-triggered loop would miss), or
// the end of the stream or an error. The end is told by the peek itself: a read after it
// would wait for a readiness that a closed connection never gives again.
asio::awaitable<std::pair<error_code, std::size_t>> AwaitBytes(ConnectionSocket& socket) {
  char byte = 0;
  auto [ec, n] = co_await socket.async_receive(asio::buffer(&byte, 1),
                                               asio::socket_base::message_peek, kNoThrow);
  if (ec) co_return std::pair(ec, std::size_t{0});
  error_code ignored;
  co_return std::pair(error_code{},
                      std::clamp<std::size_t>(socket.available(ignored), 1, kReadChunk));
}

// The in-memory stream of ServeBytes: its bytes are all there.
asio::awaitable<std::pair<error_code, std::size_t>> AwaitBytes(boost::beast::test::stream&) {
  co_return std::pair(error_code{}, kReadChunk);
}

// Reads one request into the parser, each read covered by the connection's share of the
// request budget before it is made, so a connection waiting for the budget reads nothing.
// The announced body is covered as a whole once the header is read: a body that was let
// in is never stopped halfway.
class RequestReader {
 public:
  RequestReader(boost::beast::flat_buffer& buffer, RequestParser& parser,
                RequestBudget::Share& share)
      : buffer_(buffer), parser_(parser), share_(share), read_(buffer.size()) {}

  template <class Stream>
  asio::awaitable<error_code> ReadHeader(Stream& socket) {
    error_code ec = co_await ReadUntil(socket, [this] { return parser_.is_header_done(); });
    if (ec) co_return ec;
    // The header is consumed from the buffer; what follows it there is read already.
    const std::size_t header = read_ - buffer_.size();
    std::size_t body = 0;
    if (parser_.content_length())
      body = static_cast<std::size_t>(*parser_.content_length());
    else if (parser_.chunked())
      body = kBodyLimit;
    co_await share_.Cover(std::max(read_, header + body));
    co_return error_code{};
  }

  template <class Stream>
  asio::awaitable<error_code> ReadBody(Stream& socket) {
    return ReadUntil(socket, [this] { return parser_.is_done(); });
  }

  // The answer is written: the request's bytes go back, all but those read beyond it.
  void Done() {
    share_.Keep(buffer_.size());
    if (buffer_.capacity() > 2 * kReadChunk) buffer_.shrink_to_fit();
  }

 private:
  template <class Stream, class Finished>
  asio::awaitable<error_code> ReadUntil(Stream& socket, Finished finished) {
    while (!finished()) {
      if (buffer_.size() > 0) {
        error_code ec;
        const std::size_t used = parser_.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec && ec != http::error::need_more) co_return ec;
        if (!ec && used > 0) continue;
      }
      auto [ec, want] = co_await AwaitBytes(socket);
      if (!ec) {
        co_await share_.Cover(read_ + want);
        std::size_t got = 0;
        std::tie(ec, got) = co_await socket.async_read_some(buffer_.prepare(want), kNoThrow);
        buffer_.commit(got);
        read_ += got;
      }
      if (ec == asio::error::eof) {
        if (!parser_.got_some()) co_return http::error::end_of_stream;
        parser_.put_eof(ec);
        if (ec) co_return ec;
        co_return finished() ? error_code{} : error_code(http::error::partial_message);
      }
      if (ec) co_return ec;
    }
    co_return error_code{};
  }

  boost::beast::flat_buffer& buffer_;
  RequestParser& parser_;
  RequestBudget::Share& share_;
  std::size_t read_;  // bytes read for this request, those left by the one before included
};

// One connection: requests are read, handled and answered one after another,
// so pipelined requests are answered in order. With an entry, the connection is one of
// a listener's, which may drain.
template <class Stream>
asio::awaitable<void> Serve(Stream& socket, std::shared_ptr<const Serving> serving,
                            OpenConnections::Entry* entry) {
  boost::beast::flat_buffer buffer;
  RequestBudget::Share share(*serving->budget);
  while (true) {
    if (buffer.size() == 0 && !co_await AwaitRequest(socket, entry)) co_return;
    RequestParser parser;
    RequestReader reader(buffer, parser, share);
    error_code ec = co_await reader.ReadHeader(socket);
    std::size_t n = 0;
    if (!ec) {
      if (parser.expectsContinue()) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        std::tie(ec, n) = co_await asio::async_write(socket, asio::buffer(kContinue), kNoThrow);
        if (ec) co_return;
      }
      ec = co_await reader.ReadBody(socket);
    }
    if (ec == http::error::header_limit) {
      // The parser has handed over the fields before the one that overran the limit.
      co_await Refuse(socket, Refusal(*serving, parser.request(), 431, "", ""));
      co_return;
    }
    if (ec == http::error::body_limit) {
      co_await Refuse(socket,
                      Refusal(*serving, parser.request(), 413, "application/json; charset=UTF-8",
                              "\"request body too large\"\n"));
      co_return;
    }
    if (ec && ec != http::error::end_of_stream && ec != http::error::partial_message &&
        IsHttpParseError(ec)) {
      co_await Refuse(socket, PlainAnswer(http::status::bad_request, "text/plain; charset=utf-8",
                                          "400 Bad Request"));
      co_return;
    }
    // Anything else is the client closing or going away, which is normal.
    if (ec) co_return;

    Request& r = parser.request();
    ResponseWriter w;
    if (!ResolveTarget(r)) {
      w.status = 400;
      w.setHeader("Content-Type", "text/plain; charset=utf-8");
      w.body = "400 Bad Request: malformed escape in the path";
    } else {
      try {
        co_await serving->handler(r, w);
      } catch (const std::exception& e) {
        common::Log(Sentence("Closed the connection of " + r.method + " " +
                             common::LogText(r.target) +
                             ": the handler failed: " + common::LogText(e.what())));
        co_return;
      } catch (...) {
        common::Log("Closed the connection of " + r.method + " " + common::LogText(r.target) +
                    ": the handler failed.");
        co_return;
      }
    }
    FitForWriting(w);
    const bool draining = Draining(entry);
    BeastResponse res = ToResponse(w, parser.version(), parser.keep_alive() && !draining);
    std::tie(ec, n) = co_await http::async_write(socket, res, kNoThrow);
    if (ec) co_return;
    reader.Done();
    if (res.need_eof()) {
      ShutdownSend(socket);
      if (draining) co_await AwaitClientClose(socket);
      co_return;
    }
  }
}

asio::awaitable<void> ServeRegistered(ConnectionSocket socket,
                                      std::shared_ptr<const Serving> serving,
                                      std::shared_ptr<OpenConnections> open) {
  OpenConnections::Registration registration = open->Add(socket);
  open->Settle();
  co_await Serve(socket, std::move(serving), registration.entry());
}

asio::awaitable<void> ServeStream(boost::beast::test::stream stream,
                                  std::shared_ptr<const Serving> serving) {
  co_await Serve(stream, std::move(serving), nullptr);
}

void OnConnectionEnd(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    common::Log(Sentence(std::string("A connection failed: ") + e.what()));
  } catch (...) {
    common::Log("A connection failed.");
  }
}

bool IsOutOfDescriptors(const error_code& ec) {
  return ec == boost::system::errc::too_many_files_open ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::system::errc::no_buffer_space || ec == boost::system::errc::not_enough_memory;
}

}  // namespace

// Everything the acceptor touches runs on one strand, so Close may come from any thread.
struct Listener::Impl {
  Impl(std::vector<asio::io_context*> loops, std::string addressText, Serving s)
      : contexts(std::move(loops)),
        strand(asio::make_strand(*contexts.front())),
        acceptor(strand),
        retry(strand),
        serving(std::make_shared<const Serving>(std::move(s))),
        address(std::move(addressText)) {}

  const std::vector<asio::io_context*> contexts;
  std::size_t next = 0;  // the context of the next connection; used on the strand only
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  std::shared_ptr<const Serving> serving;
  std::string address;
  std::uint16_t port = 0;
  std::atomic<bool> closed = false;
  const std::shared_ptr<OpenConnections> open = std::make_shared<OpenConnections>();

  // The context of the next connection, in turn; on the strand only.
  asio::io_context& NextContext() {
    asio::io_context& target = *contexts[next];
    next = (next + 1) % contexts.size();
    return target;
  }
  void Spawn(ConnectionSocket socket) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    // Counted until the connection registers itself on its own loop.
    open->Expect();
    asio::co_spawn(executor, ServeRegistered(std::move(socket), serving, open), OnConnectionEnd);
  }
};

namespace {

asio::awaitable<common::Error> AcceptLoop(std::shared_ptr<Listener::Impl> impl) {
  bool starved = false;
  while (true) {
    // Each connection runs on a strand of its own: a request may wait for two things at
    // once (the store does), and those handlers must never run at the same time. The
    // contexts take turns, so each connection stays on one event loop and its thread.
    auto [ec, socket] =
        co_await impl->acceptor.async_accept(asio::make_strand(impl->NextContext()), kNoThrow);
    if (!ec) {
      starved = false;
      impl->Spawn(std::move(socket));
      continue;
    }
    if (impl->closed) co_return common::Error("The listener on " + impl->address + " was closed.");
    if (IsOutOfDescriptors(ec)) {
      // Connections that end free descriptors again; until then the backlog holds new ones.
      if (!starved)
        common::Log(Sentence("Accepting on " + impl->address + " failed: " + ec.message() +
                             "; retrying shortly"));
      starved = true;
      impl->retry.expires_after(kAcceptRetry);
      co_await impl->retry.async_wait(kNoThrow);
      continue;
    }
    if (ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
        ec == asio::error::try_again)
      continue;
    co_return common::Error(Sentence("Accepting on " + impl->address + " failed: " + ec.message()));
  }
}

asio::awaitable<common::Error> RunAccepting(std::shared_ptr<Listener::Impl> impl) {
  auto strand = impl->strand;
  co_return co_await asio::co_spawn(strand, AcceptLoop(std::move(impl)), asio::use_awaitable);
}

}  // namespace

common::Result<std::unique_ptr<Listener>> Listener::Open(asio::io_context& io,
                                                         std::string_view address, Handler handler,
                                                         RefusalHeaders refusalHeaders,
                                                         std::size_t requestBytes) {
  return Open(std::vector<asio::io_context*>{&io}, address, std::move(handler),
              std::move(refusalHeaders), requestBytes);
}

common::Result<std::unique_ptr<Listener>> Listener::Open(std::vector<asio::io_context*> contexts,
                                                         std::string_view address, Handler handler,
                                                         RefusalHeaders refusalHeaders,
                                                         std::size_t requestBytes) {
  if (contexts.empty()) throw std::invalid_argument("Listener::Open needs an event loop");
  common::Result<tcp::endpoint> endpoint = ParseAddress(address);
  if (!endpoint) return endpoint.error();
  auto impl =
      std::make_shared<Impl>(std::move(contexts), std::string(address),
                             Serving{std::move(handler), std::move(refusalHeaders),
                                     std::make_shared<RequestBudget>(requestBytes, kRequestMost)});
  auto fail = [&](const error_code& ec) {
    return common::Error(
        Sentence("Cannot listen on " + std::string(address) + ": " + ec.message()));
  };
  error_code ec;
  impl->acceptor.open(endpoint->protocol(), ec);
  if (ec) return fail(ec);
  impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return fail(ec);
  impl->acceptor.bind(*endpoint, ec);
  if (ec) return fail(ec);
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  tcp::endpoint bound = impl->acceptor.local_endpoint(ec);
  if (ec) return fail(ec);
  impl->port = bound.port();
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

Listener::Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() {
  Close();
}

std::uint16_t Listener::port() const {
  return impl_->port;
}

asio::awaitable<common::Error> Listener::Run() {
  return RunAccepting(impl_);
}

void Listener::Close() {
  if (impl_->closed.exchange(true)) return;
  asio::post(impl_->strand, [impl = impl_] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->retry.cancel();
  });
}

void Listener::Drain() {
  impl_->open->Drain();
  if (impl_->closed.exchange(true)) return;
  // What the backlog holds is waited for as well.
  impl_->open->Expect();
  asio::post(impl_->strand, [impl = impl_] {
    // What the kernel has taken in is accepted and served: closing the acceptor would
    // reset those connections, whose clients may have sent their requests.
    error_code ec;
    impl->acceptor.non_blocking(true, ec);
    while (!ec) {
      ConnectionSocket socket(asio::make_strand(impl->NextContext()));
      impl->acceptor.accept(socket, ec);
      if (!ec) impl->Spawn(std::move(socket));
    }
    impl->acceptor.close(ec);
    impl->retry.cancel();
    impl->open->Settle();
  });
}

bool Listener::WaitUntilClosed(std::chrono::steady_clock::time_point deadline) {
  return impl_->open->WaitUntilNone(deadline);
}

std::size_t Listener::connections() const {
  return impl_->open->size();
}

// The session of one connection over an in-memory stream instead of a socket,
// for the fuzzer: the same parser, limits, conversions and answers.
std::string ServeBytes(std::string_view bytes, const Handler& handler,
                       const RefusalHeaders& refusalHeaders) {
  asio::io_context io;
  boost::beast::test::stream server(io);
  boost::beast::test::stream client(io);
  server.connect(client);
  server.append(bytes);
  server.close_remote();
  asio::co_spawn(
      io,
      ServeStream(std::move(server),
                  std::make_shared<const Serving>(Serving{
                      handler, refusalHeaders,
                      std::make_shared<RequestBudget>(kDefaultRequestBudget, kRequestMost)})),
      OnConnectionEnd);
  io.run();
  return std::string(client.str());
}

}  // namespace kovoapi
