/*
 * Answers cross-origin preflights and adds the cross-origin headers to other answers. MakeFilter
 * turns the options into one Filter, which the returned function objects share and only read.
 * Requests are sorted by Origin and method: OPTIONS is answered on the spot, anything else goes to
 * the inner handler, with the headers set first when the origin is allowed. Refusal answers follow
 * the same origin rule without an inner handler.
 */
#include "http/cors.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace kovoapi {
namespace {

// Compared exactly with names already made canonical, so entries here must be in canonical form.
constexpr std::string_view kSimpleHeaders[] = {"Accept", "Accept-Language", "Content-Language",
                                               "Origin"};
constexpr std::string_view kSimpleMethods[] = {"GET", "HEAD", "POST"};

bool IsTokenByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

template <class Range>
bool Contains(const Range& range, std::string_view value) {
  return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

struct Filter {
  Handler inner;
  CorsOptions options;
  bool anyOrigin = false;
  std::vector<std::string> allowedHeaders;  // canonical
  std::string exposeHeaders;                // the value of Access-Control-Expose-Headers
};

// The value of Access-Control-Allow-Origin for an origin, or empty when it is not allowed.
std::string AllowOrigin(const Filter& f, const std::string& origin) {
  if (f.anyOrigin) return "*";
  return Contains(f.options.allowedOrigins, origin) ? origin : std::string();
}

// The answer to a request that is no preflight, from an allowed origin.
void SetAllowOrigin(const Filter& f, const std::string& origin, ResponseWriter& w) {
  // Empty stands for refused, which is unambiguous because both callers pass only a non-empty
  // origin.
  std::string allowOrigin = AllowOrigin(f, origin);
  if (allowOrigin.empty()) return;
  w.setHeader("Access-Control-Allow-Origin", std::move(allowOrigin));
  if (!f.exposeHeaders.empty()) w.setHeader("Access-Control-Expose-Headers", f.exposeHeaders);
}

void AnswerPreflight(const Filter& f, const Request& r, const std::string& origin,
                     ResponseWriter& w) {
  const std::string* method = r.header("Access-Control-Request-Method");
  if (method == nullptr) {
    w.status = 400;
    return;
  }
  // The method is checked before the origin, so when both are refused the status is 405, not 403.
  if (!Contains(f.options.allowedMethods, *method)) {
    w.status = 405;
    return;
  }
  std::string allowOrigin = AllowOrigin(f, origin);
  if (allowOrigin.empty()) {
    w.status = 403;
    return;
  }
  std::string allowHeaders;
  if (const std::string* requested = r.header("Access-Control-Request-Headers")) {
    std::string_view rest = *requested;
    // Takes one name per turn; without a comma, substr runs to the end and the loop stops after
    // that piece. "x-a, accept,,X-b" gives "X-A,X-B": accept needs no listing and the empty piece
    // is skipped. One name outside both lists refuses the whole preflight.
    while (true) {
      std::size_t comma = rest.find(',');
      std::string piece = CanonicalHeaderName(common::TrimSpace(rest.substr(0, comma)));
      if (!piece.empty() && !Contains(kSimpleHeaders, piece)) {
        if (!Contains(f.allowedHeaders, piece)) {
          w.status = 403;
          return;
        }
        if (!allowHeaders.empty()) allowHeaders.push_back(',');
        allowHeaders += piece;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Headers are set only once every check has passed, so a refused preflight gets none of them.
  if (!allowHeaders.empty()) w.setHeader("Access-Control-Allow-Headers", std::move(allowHeaders));
  if (!Contains(kSimpleMethods, *method)) w.setHeader("Access-Control-Allow-Methods", *method);
  w.setHeader("Access-Control-Allow-Origin", std::move(allowOrigin));
  w.status = 200;
}

boost::asio::awaitable<void> Filtered(const Filter& f, Request& r, ResponseWriter& w) {
  const std::string* origin = r.header("Origin");
  if (origin == nullptr || origin->empty()) {
    if (r.method == "OPTIONS") {
      w.status = 200;
      return Answered();
    }
    return f.inner(r, w);
  }
  if (r.method == "OPTIONS") {
    AnswerPreflight(f, r, *origin, w);
    return Answered();
  }
  // A request from an origin that is not allowed still reaches inner; it just gets no headers
  // here, and keeping the answer from the page is the browser's part.
  SetAllowOrigin(f, *origin, w);
  return f.inner(r, w);
}

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  for (char c : out)
    if (!IsTokenByte(static_cast<unsigned char>(c))) return out;
  // True at the start and after each dash, so "x-REQUEST-id" becomes "X-Request-Id".
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

namespace {

std::shared_ptr<const Filter> MakeFilter(Handler inner, CorsOptions options) {
  auto filter = std::make_shared<Filter>();
  filter->inner = std::move(inner);
  filter->anyOrigin = Contains(options.allowedOrigins, "*");
  for (const std::string& header : options.allowedHeaders)
    filter->allowedHeaders.push_back(CanonicalHeaderName(header));
  for (const std::string& header : options.exposedHeaders) {
    if (!filter->exposeHeaders.empty()) filter->exposeHeaders += ", ";
    filter->exposeHeaders += header;
  }
  // Moved last, because the steps above still read options.
  filter->options = std::move(options);
  return filter;
}

}  // namespace

Handler NewCorsFilter(Handler inner, CorsOptions options) {
  std::shared_ptr<const Filter> shared = MakeFilter(std::move(inner), std::move(options));
  // Capturing the pointer by value keeps the Filter, and the inner handler in it, alive as long as
  // any copy of this handler.
  return [shared](Request& r, ResponseWriter& w) { return Filtered(*shared, r, w); };
}

RefusalHeaders NewCorsRefusalHeaders(CorsOptions options) {
  // The null inner is never called: the function below uses only SetAllowOrigin.
  std::shared_ptr<const Filter> shared = MakeFilter(nullptr, std::move(options));
  return [shared](const Request& r, ResponseWriter& w) {
    const std::string* origin = r.header("Origin");
    if (origin != nullptr && !origin->empty()) SetAllowOrigin(*shared, *origin, w);
  };
}

}  // namespace kovoapi
