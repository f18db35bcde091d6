#pragma once

#include "http/body_pieces.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovoapi {

struct Header {
  std::string name;
  std::string value;
};

// One request as the handlers see it, free of the HTTP library's types.
struct Request {
  std::string method;  // as sent, case kept
  std::string target;  // the request target exactly as in the request line
  std::string path;    // the target's path with percent escapes resolved
  std::string query;   // the raw query without "?", empty when none
  std::vector<Header> headers;
  std::string body;
  // Route variables by name, set by the router before the handler runs.
  std::vector<std::pair<std::string, std::string>> vars;

  // The first value of the named header (names compare without regard to case), or null.
  const std::string* header(std::string_view name) const;
  // The text of a route variable; empty when the route has none of that name.
  std::string_view var(std::string_view name) const;
};

// What the next part of an answer of unknown length is, see ResponseWriter::stream.
enum class StreamStep {
  kMore,  // more parts may follow
  kEnd,   // this part is the last
  kCut,   // the answer cannot be completed: the connection closes without ending it, so
          // that the client sees that it was cut off
};
// Appends the next part of the answer to the pieces, which are empty when it is called; a part
// may be empty.
using AnswerStream = std::function<boost::asio::awaitable<StreamStep>(BodyPieces& part)>;

// The answer a handler builds; the server writes it out after the handler returns. For a HEAD
// it sends the headers alone, Content-Length giving the length of the body set here.
struct ResponseWriter {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // The rest of the body, after body: a body that may be large (a list) is written here,
  // where it is held once however far it grows.
  BodyPieces pieces;
  // When set, body and pieces are only the answer's first part, and the rest comes from here,
  // each part asked for once the one before it has been written to the connection: so the
  // answer holds about one part at a time however long it is, and a client that stops reading
  // holds one part. Such an answer goes out in chunks (to an HTTP/1.0 client, as the bytes up
  // to the connection's end); a HEAD is answered by its headers alone and asks for no part.
  AnswerStream stream;
  // Lines for the process log that the request gave, each whole with its stamp and line feed
  // (common::FormatLogLine): the listener queues them before it writes the answer.
  std::string log;
  // The name of the route that answered, as the request log writes it; empty when none did.
  // It names a route of the handler, which outlives the answer.
  std::string_view route;

  // Replaces every header of that name with the one value.
  void setHeader(std::string_view name, std::string value);
  const std::string* header(std::string_view name) const;
};

using Handler = std::function<boost::asio::awaitable<void>(Request&, ResponseWriter&)>;

// What a layer that only looks at a request and hands it on gives when it has answered it
// itself. Such layers are plain functions that give the next handler's awaitable, not
// coroutines of their own: a coroutine per layer would cost each request a frame and a resumption.
boost::asio::awaitable<void> Answered();

// Adds headers to an answer that the listener gives without a handler (a request too
// large to read, a path that cannot be decoded); the request holds what was read of it, its
// headers at least in part.
using RefusalHeaders = std::function<void(const Request&, ResponseWriter&)>;

}  // namespace kovoapi
