/*
 * A small blocking HTTP/1.1 client on POSIX sockets. Send makes one exchange: FormatRequest builds
 * the bytes, SendRaw writes them and ReadResponse parses the answer. ReadLine and ReadExactly take
 * from buffer_, which Fill extends from the socket. Bytes past the current answer stay in buffer_,
 * so pipelined answers are read by calling ReadResponse once per request, in the order sent.
 * HttpConnection returns its errors, while Send turns them into test failures.
 */
#include "tests/support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace test_support {
namespace {

// Far beyond any answer of a working server; only stops a broken one from hanging the run.
constexpr std::chrono::seconds kReadTimeout{60};

// Sizes are compared first because std::equal reads as many characters from b as a has. The casts
// matter: tolower is undefined for a negative char.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// The pointer refers into headers, so it holds while the response lives and its headers are
// unchanged.
const std::string* HttpResponse::header(std::string_view name) const {
  for (const kovoapi::Header& h : headers)
    if (EqualsNoCase(h.name, name)) return &h.value;
  return nullptr;
}

std::size_t HttpResponse::headerCount(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(),
                    [&](const kovoapi::Header& h) { return EqualsNoCase(h.name, name); }));
}

HttpConnection::HttpConnection(std::uint16_t port) : HttpConnection(port, kReadTimeout) {}

// Does not throw on failure: fd_ is set as the last step, so it stays -1 and connected() reports
// false.
HttpConnection::HttpConnection(std::uint16_t port, std::chrono::seconds readTimeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The limit applies to each recv, not to a whole answer, so a slow but steady answer can take
  // longer in total.
  timeval timeout{static_cast<time_t>(readTimeout.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

common::Status HttpConnection::SendRaw(std::string_view bytes) {
  if (fd_ < 0) return common::Error("not connected");
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::Error(std::string("send: ") + std::strerror(errno));
    }
    // send may accept part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool HttpConnection::Fill() {
  if (fd_ < 0) return false;
  char chunk[64 * 1024];
  while (true) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is an orderly close and a negative value an error or the read time-out; callers see the
    // same false for all of them.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Returns the line without its CRLF. The buffer is searched again after each Fill, so a CR and LF
// that arrive in separate reads are still found together.
common::Result<std::string> HttpConnection::ReadLine() {
  std::size_t end;
  while ((end = buffer_.find("\r\n")) == std::string::npos)
    if (!Fill()) return common::Error("connection ended inside a line");
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 2);
  return common::Result<std::string>(boost::system::in_place_value, std::move(line));
}

common::Result<std::string> HttpConnection::ReadExactly(std::size_t n) {
  while (buffer_.size() < n)
    if (!Fill()) return common::Error("connection ended inside a body");
  std::string bytes = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return common::Result<std::string>(boost::system::in_place_value, std::move(bytes));
}

common::Result<HttpResponse> HttpConnection::ReadResponse(bool toHead) {
  HttpResponse res;
  std::vector<int> interim;
  // Each pass reads one status line with its headers. Status is 0 on the first pass; on a later
  // one it still holds the 1xx just read, which goes into interim. A 100 followed by a 200 ends
  // with interim {100} and status 200.
  do {
    if (res.status != 0) interim.push_back(res.status);
    common::Result<std::string> statusLine = ReadLine();
    if (!statusLine) return statusLine.error();
    std::string_view line = *statusLine;
    std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return common::Error("bad status line: " + *statusLine);
    res.version = std::string(line.substr(0, first));
    std::size_t second = line.find(' ', first + 1);
    // For "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, giving three characters, "404".
    // Without a reason, second is npos and the huge length is cut at the end of the line.
    res.status = std::atoi(std::string(line.substr(first + 1, second - first - 1)).c_str());
    res.reason = second == std::string_view::npos ? "" : std::string(line.substr(second + 1));
    // Drops the headers of an interim answer, which do not belong to the final one.
    res.headers.clear();
    while (true) {
      common::Result<std::string> headerLine = ReadLine();
      if (!headerLine) return headerLine.error();
      if (headerLine->empty()) break;
      // The first colon splits the line, so a value may contain colons itself.
      std::size_t colon = headerLine->find(':');
      if (colon == std::string::npos) return common::Error("bad header line: " + *headerLine);
      std::string_view text = *headerLine;
      res.headers.push_back(kovoapi::Header{std::string(text.substr(0, colon)),
                                            std::string(Trim(text.substr(colon + 1)))});
    }
  } while (res.status >= 100 && res.status < 200);
  res.interim = std::move(interim);

  // These answers end at their headers; reading on for an announced length would wait for bytes
  // that do not come. Chunked coding is tried next and takes precedence over Content-Length.
  if (toHead || res.status == 204 || res.status == 304) return res;
  const std::string* encoding = res.header("Transfer-Encoding");
  if (encoding != nullptr && EqualsNoCase(*encoding, "chunked")) {
    while (true) {
      common::Result<std::string> sizeLine = ReadLine();
      if (!sizeLine) return sizeLine.error();
      // The size is hexadecimal: "1a" means 26 bytes. Parsing stops at the first other character,
      // so an extension after a semicolon is ignored.
      std::size_t size = std::stoul(*sizeLine, nullptr, 16);
      if (size == 0) break;
      // The two extra bytes are the CRLF that closes a chunk; they must be consumed but are kept
      // out of the body.
      common::Result<std::string> chunk = ReadExactly(size + 2);
      if (!chunk) return chunk.error();
      res.body += chunk->substr(0, size);
    }
    // Trailers end with an empty line.
    while (true) {
      common::Result<std::string> trailer = ReadLine();
      if (!trailer) return trailer.error();
      if (trailer->empty()) break;
    }
    return res;
  }
  if (const std::string* length = res.header("Content-Length")) {
    common::Result<std::string> body = ReadExactly(std::stoul(*length));
    if (!body) return body.error();
    res.body = std::move(*body);
    return res;
  }
  while (Fill()) {
  }
  res.body = std::move(buffer_);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  buffer_.clear();
  return res;
}

bool HttpConnection::WaitForClose() {
  // Bytes already buffered mean the server sent more than the answers read so far.
  if (!buffer_.empty()) return false;
  char byte;
  while (true) {
    ssize_t n = ::recv(fd_, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    // A reset also means closed; a time-out does not.
    return n < 0 && errno == ECONNRESET;
  }
}

std::string FormatRequest(std::string_view method, std::string_view target, std::string_view body,
                          const std::vector<kovoapi::Header>& headers) {
  // Nothing is escaped or checked, so tests can build odd requests. An empty POST gets
  // "Content-Length: 0", an empty GET no length at all.
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  if (!body.empty() || method == "POST")
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  for (const kovoapi::Header& h : headers)
    out.append(h.name).append(": ").append(h.value) += "\r\n";
  out.append("\r\n").append(body);
  return out;
}

HttpResponse Send(std::uint16_t port, std::string_view method, std::string_view target,
                  std::string_view body, const std::vector<kovoapi::Header>& headers) {
  HttpConnection connection(port);
  if (!connection.connected()) {
    ADD_FAILURE() << "cannot connect to port " << port;
    return {};
  }
  if (common::Status sent = connection.SendRaw(FormatRequest(method, target, body, headers));
      !sent) {
    ADD_FAILURE() << sent.error().text();
    return {};
  }
  // The reader cannot tell from the answer that it belongs to a HEAD, so the method decides.
  common::Result<HttpResponse> res = connection.ReadResponse(method == "HEAD");
  if (!res) {
    ADD_FAILURE() << method << " " << target << ": " << res.error().text();
    return {};
  }
  return std::move(*res);
}

}  // namespace test_support
