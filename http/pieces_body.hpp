#pragma once

#include "http/body_pieces.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kovoapi {

// The body of an answer that the HTTP writer sends from its pieces, one piece per write,
// without joining them. Its size gives the Content-Length.
struct PiecesBody {
  using value_type = BodyPieces;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}

    void init(boost::system::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
      ec = {};
      const auto& pieces = body_.pieces();
      if (next_ == pieces.size()) return boost::none;
      const auto& piece = pieces[next_++];
      return std::pair(boost::asio::buffer(piece), next_ < pieces.size());
    }

   private:
    const value_type& body_;
    std::size_t next_ = 0;
  };
};

}  // namespace kovoapi
