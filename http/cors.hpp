#pragma once

#include "http/http.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kovoapi {

struct CorsOptions {
  // Methods a preflight may ask for, compared case-sensitively.
  std::vector<std::string> allowedMethods = {"GET", "HEAD", "POST"};
  // Request headers a preflight may ask for besides Accept, Accept-Language,
  // Content-Language and Origin, which are always allowed.
  std::vector<std::string> allowedHeaders;
  // Origins answered; "*" allows any and is sent back as "*".
  std::vector<std::string> allowedOrigins = {"*"};
  // Answer headers a page of another origin may read besides the few always readable,
  // sent with every answer that allows its origin.
  std::vector<std::string> exposedHeaders;
};

// Sees every request before inner. A request with an Origin that is not a
// preflight gets Access-Control-Allow-Origin (and Access-Control-Expose-Headers)
// and goes on to inner, which may not remove them. Preflights (OPTIONS with an Origin) and OPTIONS
// without an Origin are answered here and never reach inner.
Handler NewCorsFilter(Handler inner, CorsOptions options);

// The filter's Access-Control-Allow-Origin for the answers that never reach it: the
// listener's refusals of requests too large to read or whose path cannot be decoded.
RefusalHeaders NewCorsRefusalHeaders(CorsOptions options);

// A header name in canonical form: the first letter and every letter after a
// "-" in upper case, the others in lower case. A name holding a blank or a
// byte not allowed in header names is given back unchanged.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace kovoapi
