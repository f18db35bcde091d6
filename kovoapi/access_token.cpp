/*
 * Lets a request through to a wrapped handler only when it carries the required token. The token
 * text is checked once, when the token is made, and kept joined to its scheme, so each request
 * costs a single comparison of the whole header value. A request that fails it is answered here
 * and goes no further.
 */
#include "kovoapi/access_token.hpp"

#include "kovoapi/json_writer.hpp"
#include "kovoapi/routers.hpp"

#include <memory>
#include <utility>

namespace kovoapi {
namespace {

constexpr std::string_view kScheme = "Bearer ";

// Compares every byte of expected whatever sent holds, and without an early end, so that
// the time does not tell how much of a guess was right.
bool SameText(std::string_view sent, std::string_view expected) {
  // Starting at 1 for unequal lengths makes "Bearer abcd" fail against "Bearer abc", although all
  // ten compared bytes match. As a volatile, it must be read and written in every round.
  volatile unsigned char difference = sent.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto got = static_cast<unsigned char>(i < sent.size() ? sent[i] : 0);
    difference = difference | (got ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

struct Guarded {
  Handler inner;
  AccessToken token;
};

boost::asio::awaitable<void> Guard(const Guarded& guarded, Request& r, ResponseWriter& w) {
  if (!guarded.token.Admits(r)) {
    w.setHeader("WWW-Authenticate", "Bearer");
    EncodeJSONResponse(ToJson(std::string("missing or wrong access token")), 401, w);
    return Answered();
  }
  return guarded.inner(r, w);
}

}  // namespace

common::Result<AccessToken> AccessToken::Make(std::string_view text) {
  if (text.size() < kMinimumLength)
    return common::Error("an access token needs at least " + std::to_string(kMinimumLength) +
                         " characters");
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned, they fail the second.
  for (char c : text)
    if (c <= ' ' || c > '~')
      return common::Error(
          "an access token may hold printable ASCII characters only, and no blank");
  return AccessToken(std::string(kScheme) + std::string(text));
}

bool AccessToken::Admits(const Request& r) const {
  const std::string* sent = r.header("Authorization");
  return sent != nullptr && SameText(*sent, expected_);
}

Handler RequireToken(Handler inner, AccessToken token) {
  // Copies of the returned handler share this one record.
  auto guarded = std::make_shared<const Guarded>(Guarded{std::move(inner), std::move(token)});
  return [guarded](Request& r, ResponseWriter& w) { return Guard(*guarded, r, w); };
}

}  // namespace kovoapi
