#pragma once

#include "common/error.hpp"
#include "http/http.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace kovoapi {

// The secret a closed server asks every API request for, in "Authorization: Bearer <token>".
// Its text is never shown: not in errors, logs or answers.
class AccessToken {
 public:
  static constexpr std::size_t kMinimumLength = 32;

  // A token fit to be required: at least kMinimumLength characters, each printable ASCII
  // other than the blank, so that it can be sent in a header as it is. The error names
  // the rule, not the text.
  static common::Result<AccessToken> Make(std::string_view text);

  // Whether the request's Authorization header is exactly "Bearer " and the token. The time
  // taken depends only on the length of the token, never on what was sent.
  bool Admits(const Request& r) const;

 private:
  explicit AccessToken(std::string expected) : expected_(std::move(expected)) {}

  std::string expected_;  // the whole header value
};

// Runs inner only for requests that the token admits; the others are answered 401 with
// "WWW-Authenticate: Bearer" and a JSON string, and inner never sees them.
Handler RequireToken(Handler inner, AccessToken token);

}  // namespace kovoapi
