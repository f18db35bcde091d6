#include "http/session.hpp"

#include "http/path.hpp"

#include <charconv>
#include <iterator>

namespace kovoapi::session {

std::string Sentence(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
  text.push_back('.');
  return text;
}

bool ResolveTarget(Request& r) {
  TargetParts parts = SplitTarget(r.target);
  std::optional<std::string> path = DecodePercent(parts.path);
  if (!path) return false;
  r.path = std::move(*path);
  r.query = std::string(parts.query);
  return true;
}

void ForgetAllButName(Request& r) {
  if (r.target.size() > OpenConnections::kNamedTarget) {
    r.target.resize(OpenConnections::kNamedTarget + 1);
    r.target.shrink_to_fit();
  }
  r.path = std::string();
  r.query = std::string();
  r.headers = std::vector<Header>();
  r.body = std::string();
  r.vars = std::vector<std::pair<std::string, std::string>>();
}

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
  w.pieces.clear();
  w.stream = nullptr;
}

BeastResponse ToResponse(ResponseWriter& w, const Request& r, int version, bool keepAlive) {
  BeastResponse res;
  res.result(static_cast<unsigned>(w.status));
  res.version(11);
  for (Header& h : w.headers) res.insert(h.name, std::move(h.value));
  // An HTTP/1.0 client knows no chunks: the connection's end ends the streamed body.
  if (w.stream && version < 11) keepAlive = false;
  if (version < 11)
    res.set(http::field::connection, keepAlive ? "keep-alive" : "close");
  else
    res.keep_alive(keepAlive);
  if (w.stream) {
    if (version >= 11) res.chunked(true);
    return res;
  }
  res.body() = BodyPieces(std::move(w.body));
  res.body().Append(std::move(w.pieces));
  res.prepare_payload();
  // A client reads no body after the answer to a HEAD, so the bytes of one would be taken
  // for the start of the next answer on the connection.
  if (r.method == "HEAD") res.body().clear();
  return res;
}

AnswerBuffers::AnswerBuffers(const BeastResponse& res) {
  const unsigned code = res.result_int();
  const unsigned version = res.version();
  std::size_t size = 32 + res.reason().size();
  for (const auto& field : res) size += field.name_string().size() + field.value().size() + 4;
  head_.reserve(size);
  head_ += "HTTP/";
  head_ += static_cast<char>('0' + version / 10);
  head_ += '.';
  head_ += static_cast<char>('0' + version % 10);
  head_ += ' ';
  head_ += static_cast<char>('0' + code / 100);
  head_ += static_cast<char>('0' + code / 10 % 10);
  head_ += static_cast<char>('0' + code % 10);
  head_ += ' ';
  head_.append(res.reason().data(), res.reason().size());
  head_ += "\r\n";
  for (const auto& field : res) {
    head_.append(field.name_string().data(), field.name_string().size());
    head_ += ": ";
    head_.append(field.value().data(), field.value().size());
    head_ += "\r\n";
  }
  head_ += "\r\n";
  const std::vector<std::string>& pieces = res.body().pieces();
  if (pieces.size() <= 1) {
    few_[0] = asio::buffer(head_);
    if (!pieces.empty()) few_[1] = asio::buffer(pieces.front());
    buffers_ = std::span<const asio::const_buffer>(few_.data(), pieces.size() + 1);
    return;
  }
  many_.reserve(pieces.size() + 1);
  many_.push_back(asio::buffer(head_));
  for (const std::string& piece : pieces) many_.push_back(asio::buffer(piece));
  buffers_ = many_;
}

PartBuffers::PartBuffers(const BodyPieces& part, bool chunked, bool last) {
  static constexpr std::string_view kLineEnd = "\r\n";
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  buffers_.reserve(part.pieces().size() + 3);
  const bool chunk = chunked && part.size() > 0;
  if (chunk) {
    char digits[2 * sizeof(std::size_t)];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), part.size(), 16).ptr;
    size_.assign(digits, end);
    size_ += kLineEnd;
    buffers_.push_back(asio::buffer(size_));
  }
  for (const std::string& piece : part.pieces()) buffers_.push_back(asio::buffer(piece));
  if (chunk) buffers_.push_back(asio::buffer(kLineEnd));
  if (chunked && last) buffers_.push_back(asio::buffer(kLastChunk));
}

bool IsHttpParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

bool Draining(const OpenConnections::Entry* entry) {
  return entry != nullptr && entry->draining();
}

void SetPhase(OpenConnections::Entry* entry, OpenConnections::Phase phase) {
  if (entry != nullptr) entry->phase(phase);
}

BeastResponse Refusal(const Request& r, int status, std::string contentType, std::string body,
                      const RefusalHeaders& headers) {
  ResponseWriter w;
  w.status = status;
  if (!contentType.empty()) w.setHeader("Content-Type", std::move(contentType));
  w.body = std::move(body);
  if (headers) headers(r, w);
  FitForWriting(w);
  return ToResponse(w, r, 11, false);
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

}  // namespace kovoapi::session
