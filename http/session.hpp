#pragma once

#include "common/log_text.hpp"
#include "common/process_log.hpp"
#include "common/text.hpp"
#include "http/exchange_store.hpp"
#include "http/http.hpp"
#include "http/large_body.hpp"
#include "http/open_connections.hpp"
#include "http/path.hpp"
#include "http/request_budget.hpp"
#include "http/request_counts.hpp"
#include "http/transport.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// The session of one connection, for any transport it is served over (see Transport): the
// listener's TCP sockets and the fuzzer's in-memory stream run the same code.
namespace kovoapi::session {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

inline constexpr std::uint64_t kHeaderLimit = 1u << 20;
// A connection reads at most this much at a time, covered by the request budget first.
inline constexpr std::size_t kReadChunk = 64 * 1024;
// What a connection waiting for its next request reads into: most requests fit, so such a
// request costs one read.
inline constexpr std::size_t kIdleRead = 512;
// The largest body of an ordinary request, which a connection reads without ever waiting for
// the request budget.
inline constexpr std::size_t kOrdinaryBody = 64 * 1024;
// What each connection may hold without waiting: an ordinary request, the handler's copy of its
// body, and a read beyond them.
inline constexpr std::size_t kLane = 2 * kOrdinaryBody + kReadChunk;
// The most one request holds: its header, its body and what a read brought beyond them. (Its
// share counts the handler's copy of the body too, see RequestReader; the request holding the
// reserve may take that beyond the budget, for a reserve of twice the body would have a budget
// of up to 17 MiB serve one request at a time.)
inline constexpr std::size_t kRequestMost = kHeaderLimit + kBodyLimit + 2 * kReadChunk;
// The same where one path takes a larger body.
constexpr std::size_t RequestMost(const LargeBody& large) {
  return large.limit > kBodyLimit ? kRequestMost - kBodyLimit + large.limit : kRequestMost;
}
// The most of an answer a client is given to take within the stall limit, once the connection's
// send buffer is full: one that reads slowly but steadily takes at least this much in that time.
inline constexpr std::size_t kWriteSlice = 256 * 1024;
// How much of a refused request is still read before closing, see Refuse.
inline constexpr std::size_t kDiscardLimit = 2 * kBodyLimit;
// While the listener drains, how long a connection waits for a request that may already
// be on its way, and for the client to close after its last answer. A load balancer that
// sends on an idle connection as it is closed gets no answer; by now it has seen the
// listener refuse and sends elsewhere.
inline constexpr auto kDrainGrace = std::chrono::milliseconds(500);

// The writer takes a header name or value of at most this many bytes.
inline constexpr std::size_t kFieldLimit = std::numeric_limits<std::uint16_t>::max() - 2;

// What a connection serves with.
struct Serving {
  Handler handler;
  RefusalHeaders refusalHeaders;
  std::shared_ptr<RequestBudget> budget;
  // How long a connection holding more than its lane of the budget waits for its client's
  // next bytes, and how long any connection waits for its client to take the next slice of an
  // answer, before it is closed, giving back what it held.
  std::chrono::milliseconds stallLimit;
  LargeBody largeBody;
};

// What the event loop of a connection keeps for the requests it serves, each null where it keeps
// none: the counts of its requests, the batch of their log lines and the storage of requests
// answered, the last two only on a loop that one thread runs.
struct Loop {
  RequestCounts* counts = nullptr;
  common::LogBatch* log = nullptr;
  ExchangeStore* exchanges = nullptr;
};

// The text as one sentence: its trailing full stops and line feeds become one full stop.
std::string Sentence(std::string text);

// Reads one request straight into the form handlers see. Beast's own message
// container caps a single field at 64 KiB and throws beyond that, outside any
// coroutine; here only the parser's limits apply.
class RequestParser : public http::basic_parser<true> {
 public:
  // Reads into the request, which is empty; with large, the requests it names take its larger
  // body.
  explicit RequestParser(Request& into, const LargeBody* large = nullptr)
      : request_(into), large_(large) {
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
    // Known before the fields, so that the limit holds for a Content-Length too.
    if (large_ != nullptr && request_.method == "POST" &&
        SplitTarget(request_.target).path == large_->path)
      body_limit(large_->limit);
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
  // Room for an announced body is made as its bytes come, beyond an ordinary size: a client may
  // announce a body it never sends.
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length) request_.body.reserve(std::min(static_cast<std::size_t>(*length), kOrdinaryBody));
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

  Request& request_;
  int version_ = 11;
  const LargeBody* large_;
};
// Fills in the decoded path and the query; false when the path holds a malformed escape.
bool ResolveTarget(Request& r);
// Frees what the request holds but its method and enough of its target to name it (see
// OpenConnections::RequestsBeingServed).
void ForgetAllButName(Request& r);

// An answer with a header field too large for the writer becomes one it can write: a
// redirect to a target too long to name is 414, anything else 500. The fields that
// fit stay, CORS headers among them.
void FitForWriting(ResponseWriter& w);

// The head of the answer to a request as it goes out, rendered from the answer's status and
// headers as the HTTP library's message and writer would give it: the handler's fields in their
// order, those of one name together where the first of them stood, each value without the
// blanks around it, then the fields that frame the answer on the connection. Every answer passes
// here, whoever made it: the answer to a HEAD keeps its headers, Content-Length included, and
// sends no body. A streamed answer (ResponseWriter::stream) is sent in chunks, to an HTTP/1.0
// client up to the connection's end; its body stays in the answer, as the first part of the
// stream. It refers to the answer's headers, so the answer outlives it.
class AnswerHead {
 public:
  // For the answer to a request read with that version; keepAlive when the connection may stay
  // open after it. A status beyond three digits, or a body on an answer that takes none (1xx,
  // 204, 304), is a programming error.
  AnswerHead(const ResponseWriter& w, const Request& r, int version, bool keepAlive);

  // Calls field(name, value) for each field in the order they go out.
  template <class Field>
  void ForEachField(Field field) const;
  // The bytes of the head: the status line, the fields and the blank line that ends them.
  std::size_t size() const;
  void AppendTo(std::string& out) const;

  bool chunked() const { return chunked_; }
  // The connection closes after the answer.
  bool close() const { return close_; }
  // The body's bytes follow the head: an answer neither to a HEAD nor streamed.
  bool withBody() const { return withBody_; }

 private:
  // Whether the handler's fields of that name go out, where they stood.
  bool Kept(std::string_view name) const;

  const std::vector<Header>& headers_;
  unsigned status_;
  std::string_view reason_;
  std::string connection_;        // the Connection added after the handler's fields, or none
  std::string contentLength_;     // likewise Content-Length
  std::string transferEncoding_;  // likewise Transfer-Encoding
  bool dropsLength_;              // the handler's Content-Length fields are left out
  bool dropsEncoding_;            // likewise Transfer-Encoding
  bool chunked_;
  bool close_;
  bool withBody_;
};

// A value without the spaces and tabs around it.
std::string_view TrimBlanks(std::string_view value);

template <class Field>
void AnswerHead::ForEachField(Field field) const {
  for (std::size_t i = 0; i < headers_.size(); ++i) {
    const std::string& name = headers_[i].name;
    if (!Kept(name)) continue;
    const auto sameName = [&](const Header& h) { return common::EqualsIgnoringCase(h.name, name); };
    if (std::any_of(headers_.begin(), headers_.begin() + static_cast<std::ptrdiff_t>(i), sameName))
      continue;
    field(std::string_view(name), TrimBlanks(headers_[i].value));
    for (std::size_t j = i + 1; j < headers_.size(); ++j)
      if (sameName(headers_[j]))
        field(std::string_view(headers_[j].name), TrimBlanks(headers_[j].value));
  }
  if (!connection_.empty()) field(std::string_view("Connection"), std::string_view(connection_));
  if (!contentLength_.empty())
    field(std::string_view("Content-Length"), std::string_view(contentLength_));
  if (!transferEncoding_.empty())
    field(std::string_view("Transfer-Encoding"), std::string_view(transferEncoding_));
}

// A part of a streamed answer as the bytes that go out: in chunked form a chunk (none for an
// empty part), and after the last part the chunk that ends the body.
class PartBuffers {
 public:
  PartBuffers(const BodyPieces& part, bool chunked, bool last);
  PartBuffers(const PartBuffers&) = delete;
  PartBuffers& operator=(const PartBuffers&) = delete;
  std::span<const asio::const_buffer> buffers() const { return buffers_; }

 private:
  std::string size_;
  std::vector<asio::const_buffer> buffers_;
};

// An answer as the bytes that go out: its head, rendered into text, then its body and pieces
// unless the head says none go out. The text and the body are the caller's, so they outlive the
// buffers.
class AnswerBuffers {
 public:
  AnswerBuffers(const ResponseWriter& w, const AnswerHead& head, std::string& text);
  AnswerBuffers(const AnswerBuffers&) = delete;
  AnswerBuffers& operator=(const AnswerBuffers&) = delete;
  std::span<const asio::const_buffer> buffers() const { return buffers_; }

 private:
  std::array<asio::const_buffer, 2> few_;  // the head and a body of at most one piece
  std::vector<asio::const_buffer> many_;   // the head and the pieces of a larger body
  std::span<const asio::const_buffer> buffers_;
};

bool IsHttpParseError(const error_code& ec);

bool Draining(const OpenConnections::Entry* entry);
void SetPhase(OpenConnections::Entry* entry, OpenConnections::Phase phase);

// The status of the refusal of a request that could not be read for the reason ec: 431 for a
// header too large, 413 for a body too large, 400 for one the parser cannot read; 0 when ec is
// the client closing or going away.
int RefusalStatus(const error_code& ec);

// The refusal with that status of a request that cannot be read, which closes the connection,
// with the caller's headers when given; the request holds what was read of it (for a header too
// large, the fields before the one that overran the limit).
ResponseWriter Refusal(const Request& r, int status, const RefusalHeaders* headers);

// The process log's line for a handler that failed with what (null when it threw no
// std::exception), after which the connection closes.
std::string HandlerFailedLine(const Request& r, const char* what);

// Logs what ended a connection's coroutine with an exception.
void OnConnectionEnd(std::exception_ptr failure);

// Reads and drops what the client still sends, up to limit bytes, in reads of the scratch's
// size; with a deadline, no longer than until then.
template <Transport T>
asio::awaitable<void> Discard(T& transport, std::span<char> scratch, std::size_t limit,
                              std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
  for (std::size_t discarded = 0; discarded < limit;) {
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || co_await transport.AwaitReadable(left)) break;
    }
    auto [readError, n] = co_await transport.ReadSome(asio::buffer(scratch));
    if (readError) break;
    discarded += n;
  }
}

// Writes buffers within patience: what the connection takes at once goes in one write, and
// the rest in slices, each of which the client must take within patience or be taken to have
// stopped reading, timed_out. So a slow client that keeps reading is never cut off, and one
// that stops is given up on after patience, whatever the size of what it was sent.
template <Transport T>
asio::awaitable<error_code> WriteWithin(T& transport, std::span<const asio::const_buffer> buffers,
                                        std::chrono::milliseconds patience) {
  using namespace asio::experimental::awaitable_operators;
  WriteRest rest(buffers);
  rest.consume(transport.WriteNow(buffers));
  std::vector<asio::const_buffer> slice;
  while (boost::beast::buffer_bytes(rest) > 0) {
    slice.clear();
    for (const asio::const_buffer b : boost::beast::buffers_prefix(kWriteSlice, rest))
      slice.push_back(b);
    asio::steady_timer timer(co_await asio::this_coro::executor, patience);
    auto first = co_await (transport.Write(WriteRest(std::span<const asio::const_buffer>(slice))) ||
                           timer.async_wait(kNoThrow));
    if (first.index() == 1) co_return error_code(asio::error::timed_out);
    if (const error_code ec = std::get<0>(std::get<0>(first))) co_return ec;
    rest.consume(kWriteSlice);
  }
  co_return error_code{};
}

// Writes an answer, every answer whoever made it, within patience (see WriteWithin), its head
// rendered into text. Written as one gather, without the library's serializer: a small answer
// is one write. Most answers fit in the connection's send buffer, so they are written at once,
// and only the rest of one that does not waits for the event loop.
template <Transport T>
asio::awaitable<error_code> WriteAnswer(T& transport, const ResponseWriter& w,
                                        const AnswerHead& head, std::string& text,
                                        std::chrono::milliseconds patience) {
  const AnswerBuffers answer(w, head, text);
  co_return co_await WriteWithin(transport, answer.buffers(), patience);
}

// After the last answer of a draining listener's connection: the client, told to close,
// does so; closing first with its bytes unread would reset the connection and could
// destroy the answer before the client has read it.
template <Transport T>
asio::awaitable<void> AwaitClientClose(T& transport) {
  std::array<char, 4096> scratch;
  co_await Discard(transport, scratch, kDiscardLimit,
                   std::chrono::steady_clock::now() + kDrainGrace);
}

// How many bytes a read may take now, once the first have come, or the end of the stream or
// an error; with a patience, timed_out when none came within it. Bytes already waiting
// (those the wait for the request saw, mostly) need no wait.
template <Transport T>
asio::awaitable<std::pair<error_code, std::size_t>> AwaitBytes(
    T& transport, std::optional<std::chrono::milliseconds> patience) {
  if (const std::size_t waiting = transport.Available(); waiting > 0)
    co_return std::pair(error_code{}, std::min(waiting, kReadChunk));
  if (const error_code ec = co_await transport.AwaitReadable(patience))
    co_return std::pair(ec, std::size_t{0});
  co_return std::pair(error_code{}, std::clamp<std::size_t>(transport.Available(), 1, kReadChunk));
}

// Answers a request that cannot be read and closes the connection. What the
// client is still sending is read first (up to a bound): closing with unread
// data makes the kernel reset the connection, and the client could lose the answer.
template <Transport T>
asio::awaitable<void> Refuse(T& transport, const Request& r, int status,
                             const RefusalHeaders* headers, std::chrono::milliseconds patience) {
  const ResponseWriter w = Refusal(r, status, headers);
  const AnswerHead head(w, r, 11, false);
  std::string text;
  if (co_await WriteAnswer(transport, w, head, text, patience)) co_return;
  transport.ShutdownSend();
  std::array<char, 64 * 1024> scratch;
  co_await Discard(transport, scratch, kDiscardLimit);
}

// Reads one request into the parser, each read covered by the connection's share of the
// request budget before it is made, so a connection waiting for the budget reads nothing.
// A read takes only what has arrived, so the share grows with the bytes received, never with
// what a header announces. Once the body is complete the share covers it twice, for the
// handler holds as much again until it answers: the record it reads the body into (and frees
// the body), then the database client's copy of the record while it is sent. So the number of
// large requests being handled at once is bounded by the budget too.
class RequestReader {
 public:
  RequestReader(boost::beast::flat_buffer& buffer, RequestParser& parser,
                RequestBudget::Share& share, std::chrono::milliseconds stallLimit)
      : buffer_(buffer),
        parser_(parser),
        share_(share),
        stallLimit_(stallLimit),
        read_(buffer.size()) {}

  template <Transport T>
  asio::awaitable<error_code> ReadHeader(T& transport) {
    return ReadUntil(transport, [this] { return parser_.is_header_done(); });
  }

  template <Transport T>
  asio::awaitable<error_code> ReadBody(T& transport) {
    error_code ec = co_await ReadUntil(transport, [this] { return parser_.is_done(); });
    if (!ec && !parser_.request().body.empty())
      co_await share_.CoverCopy(parser_.request().body.size());
    co_return ec;
  }

  // The answer is written: the request's bytes go back, all but those read beyond it and the
  // room of the wait for the next request.
  void Done() {
    share_.GiveBackAllBut(buffer_.size(), kIdleRead);
    if (buffer_.capacity() > 2 * kReadChunk) buffer_.shrink_to_fit();
  }

  // The request has been handled and let go of but for what its answer needs: the share holds
  // only the bytes read beyond it, and bytes more of the answer's own once the budget has them.
  asio::awaitable<void> HoldOnly(std::size_t bytes) {
    Done();
    co_await share_.Cover(buffer_.size() + bytes);
  }

 private:
  template <Transport T, class Finished>
  asio::awaitable<error_code> ReadUntil(T& transport, Finished finished) {
    while (!finished()) {
      if (buffer_.size() > 0) {
        error_code ec;
        const std::size_t used = parser_.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec && ec != http::error::need_more) co_return ec;
        if (!ec && used > 0) continue;
      }
      // A client that stops sending while its request holds bytes others may wait for is
      // given up on after a while; within its lane it may take its time.
      auto [ec, want] = co_await AwaitBytes(
          transport, share_.beyondLane() ? std::optional(stallLimit_) : std::nullopt);
      if (!ec) {
        co_await share_.Cover(read_ + want);
        std::size_t got = 0;
        std::tie(ec, got) = co_await transport.ReadSome(buffer_.prepare(want));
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
  const std::chrono::milliseconds stallLimit_;
  std::size_t read_;  // bytes read for this request, those left by the one before included
};

// Writes the parts of a streamed answer after its head, asking for each once the one before it
// has been written, so that the answer holds one part at a time. The request's share of the
// budget covers the part being written. A client that stops taking a part for patience has
// stopped reading: like one that stops sending a large request, it is given up on, and what it
// held goes back. False when the connection is to close.
template <Transport T>
asio::awaitable<bool> WriteStreamed(T& transport, ResponseWriter& w, bool chunked,
                                    RequestReader& reader, std::chrono::milliseconds patience) {
  BodyPieces part(std::move(w.body));
  part.Append(std::move(w.pieces));
  for (StreamStep step = StreamStep::kMore;;) {
    const bool last = step == StreamStep::kEnd;
    if (part.size() > 0 || last) {
      co_await reader.HoldOnly(part.size());
      const PartBuffers buffers(part, chunked, last);
      if (co_await WriteWithin(transport, buffers.buffers(), patience)) co_return false;
    }
    if (last) co_return true;
    part.clear();
    step = co_await w.stream(part);
    if (step == StreamStep::kCut) co_return false;
  }
}

// Counts an answer as it goes out, under the route that gave it, with the time since its
// request's first bytes came.
struct CountAnswer {
  RequestCounts* counts;
  std::chrono::steady_clock::time_point start;
  void operator()(std::string_view route, int status) const {
    if (counts != nullptr)
      counts->Answered(route, status, std::chrono::steady_clock::now() - start);
  }
};

// Handles a request read whole and writes its answer; false when the connection is to close.
// A coroutine apart from the reading, so that neither frame grows beyond what the event loop's
// recycling of frames takes.
template <Transport T>
asio::awaitable<bool> Respond(T& transport, const Serving& serving, OpenConnections::Entry* entry,
                              RequestParser& parser, RequestReader& reader, Exchange& exchange,
                              CountAnswer counted, common::LogBatch* log) {
  Request& r = parser.request();
  if (entry != nullptr) entry->serving(r);
  ResponseWriter& w = exchange.answer;
  bool failed = false;
  if (!ResolveTarget(r)) {
    w.status = 400;
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.body = "400 Bad Request: malformed escape in the path";
    // Never routed, so the CORS filter does not see it: a page must still be able to read it.
    if (serving.refusalHeaders) serving.refusalHeaders(r, w);
  } else {
    try {
      co_await serving.handler(r, w);
    } catch (const std::exception& e) {
      w.log += HandlerFailedLine(r, e.what());
      failed = true;
    } catch (...) {
      w.log += HandlerFailedLine(r, nullptr);
      failed = true;
    }
  }
  // The request's lines go to the log before its answer. When the log has no room for them,
  // the request waits with nothing but them and its answer, which its share of the budget
  // covers: a reader of the log that stops reading then holds up as many requests as the
  // budget lets in, and no more memory than it.
  if (!w.log.empty() && !(log != nullptr ? log->TryAdd(w.log) : common::TryLogLines(w.log))) {
    ForgetAllButName(r);
    co_await reader.HoldOnly(w.log.size() + w.body.size() + w.pieces.size());
    co_await common::LogLinesWhenRoom(std::move(w.log));
  }
  if (failed) co_return false;
  FitForWriting(w);
  const bool draining = Draining(entry);
  const AnswerHead head(w, r, parser.version(), parser.keep_alive() && !draining);
  counted(w.route.empty() ? kNoRoute : w.route, w.status);
  if (co_await WriteAnswer(transport, w, head, exchange.head, serving.stallLimit)) co_return false;
  if (w.stream && r.method != "HEAD" &&
      !co_await WriteStreamed(transport, w, head.chunked(), reader, serving.stallLimit))
    co_return false;
  reader.Done();
  if (head.close()) {
    SetPhase(entry, OpenConnections::Phase::kClosing);
    transport.ShutdownSend();
    if (draining) co_await AwaitClientClose(transport);
    co_return false;
  }
  co_return true;
}

// Reads, handles and answers the connection's next request; false when the connection
// is to close. A coroutine of its own, so that the frame of a request lives as long as
// the request, not as long as the connection.
template <Transport T>
asio::awaitable<bool> ServeRequest(T& transport, const Serving& serving,
                                   OpenConnections::Entry* entry, boost::beast::flat_buffer& buffer,
                                   RequestBudget::Share& share, const Loop& loop) {
  // An answer is counted as it goes out, so that a client that has it finds it counted.
  const RequestCounts::InFlight inFlight(loop.counts);
  const CountAnswer counted{loop.counts, std::chrono::steady_clock::now()};
  const ExchangeStore::Lease exchange = ExchangeStore::Take(loop.exchanges);
  RequestParser parser(exchange->request, &serving.largeBody);
  RequestReader reader(buffer, parser, share, serving.stallLimit);
  SetPhase(entry, OpenConnections::Phase::kReading);
  error_code ec = co_await reader.ReadHeader(transport);
  if (!ec) {
    if (parser.expectsContinue()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      const asio::const_buffer interim = asio::buffer(kContinue);
      if (co_await WriteWithin(transport, std::span(&interim, 1), serving.stallLimit))
        co_return false;
    }
    ec = co_await reader.ReadBody(transport);
  }
  if (ec) {
    // A refused request's connection closes after its answer: it holds no request to serve.
    SetPhase(entry, OpenConnections::Phase::kClosing);
    // Anything but a refusal is the client closing or going away, which is normal.
    if (const int refused = RefusalStatus(ec); refused != 0) {
      counted(kNoRoute, refused);
      // What the parser could not read is answered without the caller's headers.
      co_await Refuse(transport, parser.request(), refused,
                      refused == 400 ? nullptr : &serving.refusalHeaders, serving.stallLimit);
    }
    co_return false;
  }
  co_return co_await Respond(transport, serving, entry, parser, reader, *exchange, counted,
                             loop.log);
}

// One connection: requests are read, handled and answered one after another,
// so pipelined requests are answered in order. With an entry, the connection is one of
// a listener's, which may drain; its requests are counted, logged and stored with what the
// loop keeps. While it waits for a request, a connection holds at most a buffer of kIdleRead
// bytes.
template <Transport T>
asio::awaitable<void> Serve(T& transport, std::shared_ptr<const Serving> serving,
                            OpenConnections::Entry* entry, Loop loop = {}) {
  boost::beast::flat_buffer buffer;
  RequestBudget::Share share(*serving->budget);
  while (true) {
    // Waits for the first bytes of the next request, with an empty buffer, and ends the
    // connection instead when the client closed it or went away, or the listener drains and
    // none came within the grace. The wait is a read of the request's first bytes, which the
    // connection's lane of the budget always has room for: one that takes less than it asked
    // for leaves nothing waiting on the socket, and the event loop waits for readiness before
    // the next read instead of trying it, so a request that fits costs one read. It is written
    // here, not in a coroutine of its own, for an idle connection then holds one frame less.
    if (buffer.size() == 0) {
      if (buffer.capacity() > kIdleRead) buffer.shrink_to_fit();
      bool read = false;  // false when draining, or when the drain cut the read short
      if (!Draining(entry)) {
        SetPhase(entry, OpenConnections::Phase::kIdle);
        co_await share.Cover(kIdleRead);
        auto [ec, n] = co_await transport.ReadSome(buffer.prepare(kIdleRead));
        buffer.commit(n);
        if (ec != asio::error::operation_aborted) {
          if (ec || n == 0) co_return;
          read = true;
        }
      }
      if (!read && co_await transport.AwaitReadable(kDrainGrace)) co_return;
    }
    if (!co_await ServeRequest(transport, *serving, entry, buffer, share, loop)) co_return;
  }
}

}  // namespace kovoapi::session
