#pragma once

#include "common/error.hpp"
#include "http/http.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// One answer as it came over the wire, the body already de-chunked.
struct HttpResponse {
  std::string version;  // "HTTP/1.1"
  int status = 0;       // 0 when the exchange failed (see Send)
  std::string reason;
  std::vector<kovoapi::Header> headers;  // in the order sent, names as sent
  std::string body;
  std::vector<int> interim;  // the statuses of the 1xx answers before it

  // The first value of the header (name without regard to case), or null.
  const std::string* header(std::string_view name) const;
  // How many times a header occurs.
  std::size_t headerCount(std::string_view name) const;
};

// A blocking client connection to 127.0.0.1 for tests. Requests are raw bytes,
// so malformed and pipelined requests can be sent as they are. A read that
// waits very long fails instead of hanging the test run.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  // readTimeout: how long a read may wait for the server's next bytes.
  HttpConnection(std::uint16_t port, std::chrono::seconds readTimeout);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  common::Status SendRaw(std::string_view bytes);
  // Reads one whole answer (interim 1xx answers passed over). Without a
  // Content-Length or chunked body, the body runs until the server closes.
  // An answer to HEAD has no body whatever its headers say.
  common::Result<HttpResponse> ReadResponse(bool toHead = false);
  // Waits for the server to close the connection; false if it sends more
  // bytes instead or the wait fails.
  bool WaitForClose();

 private:
  // Reads more bytes into buffer_; false at the end of the stream or on error.
  bool Fill();
  common::Result<std::string> ReadLine();
  common::Result<std::string> ReadExactly(std::size_t n);

  int fd_ = -1;
  std::string buffer_;
};

// An HTTP/1.1 request with Host and, when there is a body or the method is
// POST, Content-Length; the extra headers come after those.
std::string FormatRequest(std::string_view method, std::string_view target,
                          std::string_view body = {},
                          const std::vector<kovoapi::Header>& headers = {});

// One request over a connection of its own and its answer. A failed exchange
// fails the current test and gives status 0.
HttpResponse Send(std::uint16_t port, std::string_view method, std::string_view target,
                  std::string_view body = {}, const std::vector<kovoapi::Header>& headers = {});

}  // namespace test_support
