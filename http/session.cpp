/*
 * Prepares what goes out on an HTTP/1.x connection: the head of an answer, the buffers for its
 * body, and the refusals and log lines for requests that fail. An answer first passes
 * FitForWriting, which replaces one with oversized fields. AnswerHead then settles persistence and
 * framing. AnswerBuffers gathers head and body for one write, while PartBuffers frames the parts
 * of a streamed body. The buffers only point at the strings they are given, so those must stay
 * unchanged until the write ends.
 */
#include "http/session.hpp"

#include "http/path.hpp"

#include <charconv>
#include <iterator>
#include <stdexcept>

namespace kovoapi::session {

// Strips every trailing dot and line break before adding one dot, so "refused.\n" becomes
// "refused." and an empty text becomes ".".
std::string Sentence(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
  text.push_back('.');
  return text;
}

// Splits the raw target before decoding, so an escaped question mark in the path does not begin
// the query. The query is stored still escaped, and is left as it was when the path cannot be
// decoded.
bool ResolveTarget(Request& r) {
  const TargetParts parts = SplitTarget(r.target);
  if (!DecodePercent(parts.path, r.path)) return false;
  r.query.assign(parts.query);
  return true;
}

void ForgetAllButName(Request& r) {
  if (r.target.size() > OpenConnections::kNamedTarget) {
    // One byte beyond the limit is kept, so the size still shows that the target was longer.
    r.target.resize(OpenConnections::kNamedTarget + 1);
    r.target.shrink_to_fit();
  }
  // Swapped with empty ones: assigning an empty string would copy it into the room it frees.
  std::string().swap(r.path);
  std::string().swap(r.query);
  std::vector<Header>().swap(r.headers);
  std::string().swap(r.body);
  std::vector<std::pair<std::string, std::string>>().swap(r.vars);
}

// A field of exactly kFieldLimit bytes still passes; one oversized name or value replaces the
// whole answer.
void FitForWriting(ResponseWriter& w) {
  const auto tooLarge = [](const Header& h) {
    return h.name.size() > kFieldLimit || h.value.size() > kFieldLimit;
  };
  if (std::none_of(w.headers.begin(), w.headers.end(), tooLarge)) return;
  // Decided before the erasing below, since the oversized field may be Location itself.
  const bool redirect = w.status >= 300 && w.status < 400 && w.header("Location") != nullptr;
  std::erase_if(w.headers, tooLarge);
  std::erase_if(w.headers, [](const Header& h) { return h.name == "Location"; });
  w.status = redirect ? 414 : 500;
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.body = redirect ? "414 URI Too Long\n" : "500 Internal Server Error\n";
  // Pieces and a stream would otherwise still be sent with the short text set above.
  w.pieces.clear();
  w.stream = nullptr;
}

namespace {

// The tokens of a comma-separated list but those pred matches, joined by ", ".
template <class Pred>
std::string TokensBut(std::string_view list, Pred pred) {
  std::string out;
  for (const auto token : http::token_list(list)) {
    if (pred(std::string_view(token.data(), token.size()))) continue;
    if (!out.empty()) out += ", ";
    out.append(token.data(), token.size());
  }
  return out;
}

// The last token of a comma-separated list, empty when it has none.
std::string_view LastToken(std::string_view list) {
  // A view into list, valid only as long as the caller's text.
  std::string_view last;
  for (const auto token : http::token_list(list))
    last = std::string_view(token.data(), token.size());
  return last;
}

// Only the last position counts: "gzip, chunked" passes, "chunked, gzip" does not.
bool IsLastChunked(std::string_view list) {
  return common::EqualsIgnoringCase(LastToken(list), "chunked");
}

// The tokens of a comma-separated list joined by ", ", the last left out when it is chunked.
std::string WithoutLastChunked(std::string_view list) {
  std::string out;
  std::size_t lastAt = 0;  // where the last token's separator begins
  for (const auto token : http::token_list(list)) {
    // Taken before the separator is added: for "gzip, chunked" it ends at 4, so the cut leaves
    // "gzip" without a comma. A lone "chunked" gives 0 and an empty result.
    lastAt = out.size();
    if (!out.empty()) out += ", ";
    out.append(token.data(), token.size());
  }
  if (IsLastChunked(list)) out.resize(lastAt);
  return out;
}

// The value of the first field of that name, or null.
const std::string* FirstField(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers)
    if (common::EqualsIgnoringCase(h.name, name)) return &h.value;
  return nullptr;
}

bool TakesNoBody(unsigned status) {
  return status / 100 == 1 || status == 204 || status == 304;
}

}  // namespace

std::string_view TrimBlanks(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return value;
}

// Throws for a status outside 0 to 999 or a body the status forbids, before any byte of the head
// is built. The version is 11 for HTTP/1.1 and 10 for HTTP/1.0.
AnswerHead::AnswerHead(const ResponseWriter& w, const Request& r, int version, bool keepAlive)
    : headers_(w.headers) {
  if (w.status < 0 || w.status > 999) throw std::invalid_argument("invalid status-code");
  status_ = static_cast<unsigned>(w.status);
  reason_ = http::obsolete_reason(static_cast<http::status>(status_));
  // An HTTP/1.0 client knows no chunks: the connection's end ends the streamed body.
  const bool stream = static_cast<bool>(w.stream);
  // Must precede the choice of connection_, so that the head announces the close.
  if (stream && version < 11) keepAlive = false;
  const std::string* connection = FirstField(headers_, "Connection");
  const std::string_view given = connection != nullptr ? TrimBlanks(*connection) : "";
  const auto isKeepAlive = [](std::string_view t) {
    return common::EqualsIgnoringCase(t, "keep-alive");
  };
  if (version < 11) {
    connection_ = keepAlive ? "keep-alive" : "close";
  } else if (keepAlive) {
    // The tokens the handler gave but those of persistence, which is the version's default.
    connection_ = TokensBut(given, [&](std::string_view t) {
      return isKeepAlive(t) || common::EqualsIgnoringCase(t, "close");
    });
  } else {
    // With the connection closing, "Upgrade" becomes "Upgrade, close", "close" stays as it is, and
    // "keep-alive" alone ends up as "close".
    connection_ = TokensBut(given, isKeepAlive);
    if (connection_.empty())
      connection_ = "close";
    else if (!http::token_list(given).exists("close"))
      connection_ += ", close";
  }
  close_ = !keepAlive;
  const std::string* encoding = FirstField(headers_, "Transfer-Encoding");
  const std::string_view coding = encoding != nullptr ? TrimBlanks(*encoding) : "";
  if (stream) {
    // The parts follow the head one at a time, see WriteStreamed.
    withBody_ = false;
    // Chunks replace a length for HTTP/1.1; for HTTP/1.0 a Content-Length the handler gave is
    // kept.
    dropsLength_ = version >= 11;
    const bool endsChunked = encoding != nullptr && IsLastChunked(coding);
    dropsEncoding_ = version >= 11 && !endsChunked;
    if (dropsEncoding_)
      transferEncoding_ =
          encoding == nullptr ? std::string("chunked") : std::string(coding) + ", chunked";
    // True for HTTP/1.0 too when the handler's own coding ends in chunked: that field is sent
    // unchanged, so the parts have to match it.
    chunked_ = endsChunked || version >= 11;
    return;
  }
  const std::size_t length = w.body.size() + w.pieces.size();
  if (length > 0 && TakesNoBody(status_)) throw std::invalid_argument("invalid response body");
  // A client reads no body after the answer to a HEAD, so the bytes of one would be taken
  // for the start of the next answer on the connection.
  withBody_ = r.method != "HEAD";
  dropsLength_ = true;
  // Set for HEAD as well, so the client learns the size of the body it is not sent.
  contentLength_ = std::to_string(length);
  // A body of known length is framed by it, so a chunked coding last would frame it twice.
  dropsEncoding_ = true;
  if (encoding != nullptr) transferEncoding_ = WithoutLastChunked(coding);
  chunked_ = IsLastChunked(transferEncoding_);
}

// Holds back the handler's fields that the constructor has settled itself; sending both would give
// the client two conflicting framings.
bool AnswerHead::Kept(std::string_view name) const {
  if (common::EqualsIgnoringCase(name, "Connection")) return false;
  if (dropsLength_ && common::EqualsIgnoringCase(name, "Content-Length")) return false;
  return !(dropsEncoding_ && common::EqualsIgnoringCase(name, "Transfer-Encoding"));
}

// Must count exactly what AppendTo writes, as AnswerBuffers reserves by it. Status 200 with "OK"
// takes 19 bytes, and a field "Connection: close" adds 10 + 2 + 5 + 2 = 19.
std::size_t AnswerHead::size() const {
  // "HTTP/1.1 " and the three digits, a blank, the reason and the line end; the blank line.
  std::size_t size = 9 + 3 + 1 + reason_.size() + 2 + 2;
  ForEachField([&](std::string_view name, std::string_view value) {
    size += name.size() + 2 + value.size() + 2;
  });
  return size;
}

void AnswerHead::AppendTo(std::string& out) const {
  out += "HTTP/1.1 ";
  // Always three digits: 404 gives 4, then 40 % 10 = 0, then 404 % 10 = 4.
  out += static_cast<char>('0' + status_ / 100);
  out += static_cast<char>('0' + status_ / 10 % 10);
  out += static_cast<char>('0' + status_ % 10);
  out += ' ';
  out += reason_;
  out += "\r\n";
  ForEachField([&](std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  });
  out += "\r\n";
}

AnswerBuffers::AnswerBuffers(const ResponseWriter& w, const AnswerHead& head, std::string& text) {
  text.clear();
  text.reserve(head.size());
  head.AppendTo(text);
  const bool withBody = head.withBody();
  const bool body = withBody && !w.body.empty();
  const std::vector<std::string>& pieces = w.pieces.pieces();
  // Buffers needed besides the head: none for HEAD, 3 for a body with two pieces. Up to one fits
  // in few_ and needs no vector.
  const std::size_t count = withBody ? (body ? 1 : 0) + pieces.size() : 0;
  if (count <= 1) {
    few_[0] = asio::buffer(text);
    if (body)
      few_[1] = asio::buffer(w.body);
    else if (count == 1)
      few_[1] = asio::buffer(pieces.front());
    // The span points into this object's own few_, so a plain copy would still view the original's
    // array.
    buffers_ = std::span<const asio::const_buffer>(few_.data(), count + 1);
    return;
  }
  many_.reserve(count + 1);
  many_.push_back(asio::buffer(text));
  if (body) many_.push_back(asio::buffer(w.body));
  for (const std::string& piece : pieces) many_.push_back(asio::buffer(piece));
  buffers_ = many_;
}

PartBuffers::PartBuffers(const BodyPieces& part, bool chunked, bool last) {
  static constexpr std::string_view kLineEnd = "\r\n";
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  // Three more than the pieces: the size line, the line end after the data and the last chunk.
  buffers_.reserve(part.pieces().size() + 3);
  // An empty part gets no size line, because a chunk of size 0 would end the body early.
  const bool chunk = chunked && part.size() > 0;
  if (chunk) {
    // Two hex digits per byte hold any size, so the conversion cannot run out of room. A part of
    // 300 bytes gives "12c".
    char digits[2 * sizeof(std::size_t)];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), part.size(), 16).ptr;
    size_.assign(digits, end);
    size_ += kLineEnd;
    // Taken only once size_ is complete, since appending could move its characters.
    buffers_.push_back(asio::buffer(size_));
  }
  for (const std::string& piece : part.pieces()) buffers_.push_back(asio::buffer(piece));
  if (chunk) buffers_.push_back(asio::buffer(kLineEnd));
  if (chunked && last) buffers_.push_back(asio::buffer(kLastChunk));
}

bool IsHttpParseError(const error_code& ec) {
  // Any code of the HTTP library's category matches; bad_method merely serves to name it.
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

bool Draining(const OpenConnections::Entry* entry) {
  return entry != nullptr && entry->draining();
}

void SetPhase(OpenConnections::Entry* entry, OpenConnections::Phase phase) {
  if (entry != nullptr) entry->phase(phase);
}

// The limits are tested first because they share the parse errors' category and would otherwise
// become 400. A peer that ended its stream, cleanly or midway, gives 0, as do errors of other
// categories: no refusal is sent.
int RefusalStatus(const error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec != http::error::end_of_stream && ec != http::error::partial_message &&
      IsHttpParseError(ec))
    return 400;
  return 0;
}

ResponseWriter Refusal(const Request& r, int status, const RefusalHeaders* headers) {
  ResponseWriter w;
  w.status = status;
  if (status == 413) {
    w.setHeader("Content-Type", "application/json; charset=UTF-8");
    w.body = "\"request body too large\"\n";
  } else if (status == 400) {
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.body = "400 Bad Request";
  }
  // Runs after the defaults, so it can override them, and before FitForWriting, which then also
  // checks the fields it adds. A status other than 413 and 400, such as 431, reaches it with an
  // empty body.
  if (headers != nullptr && *headers) (*headers)(r, w);
  FitForWriting(w);
  return w;
}

std::string HandlerFailedLine(const Request& r, const char* what) {
  const std::string failed = "Closed the connection of " + r.method + " " +
                             common::LogText(r.target) + ": the handler failed";
  // A null what leaves out the reason, and the line ends after "failed".
  return common::FormatLogLine(what != nullptr ? Sentence(failed + ": " + common::LogText(what))
                                               : failed + ".");
}

// Completion handler of the connection coroutines: a null failure is a normal end. Everything
// thrown is caught here, since an exception leaving a completion handler would come out of the
// event loop's run.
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

}  // namespace kovoapi::session
