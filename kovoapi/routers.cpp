#include "kovoapi/routers.hpp"

#include "common/log_text.hpp"
#include "http/not_found.hpp"
#include "http/path.hpp"
#include "kovoapi/json_writer.hpp"
#include "kovoapi/logger.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace kovoapi {
namespace {

struct CompiledRoute {
  std::string method;
  PathPattern pattern;
  Handler handler;
};

using RouteTable = std::vector<CompiledRoute>;

enum class PathMatch { None, Exact, SlashDiffers };

// Matches under the strict-slash rule: a template ending in "/" also takes the
// path without it, and one not ending in "/" the path with one added.
PathMatch MatchRoute(const CompiledRoute& route, std::string_view path, PathVars& vars) {
  if (route.pattern.Match(path, vars)) return PathMatch::Exact;
  if (route.pattern.endsWithSlash()) {
    if (!path.ends_with('/') && route.pattern.MatchWithSlash(path, vars))
      return PathMatch::SlashDiffers;
  } else if (path.ends_with('/') && route.pattern.Match(path.substr(0, path.size() - 1), vars)) {
    return PathMatch::SlashDiffers;
  }
  return PathMatch::None;
}

// The query as sent, but for the bytes that can never stand in a URL as they are.
std::string WithQuery(std::string location, const Request& r) {
  // Appended in two steps: g++ 12 at -O2 and above takes "?" + std::string for a copy
  // whose source and target overlap (-Wrestrict).
  if (!r.query.empty()) {
    location += '?';
    location += EscapeNonAscii(r.query);
  }
  return location;
}

// A client may turn the request that follows a 301 into a GET, as browsers do with a POST,
// and its body would be lost while the client saw success: methods other than GET and HEAD
// get 308, which keeps the method and the body.
int RedirectStatus(const Request& r) {
  return r.method == "GET" || r.method == "HEAD" ? 301 : 308;
}

// The path as sent with the final slash that the route has or lacks. Whether the path
// ends in a slash is the decoded path's to say: the slash may have come escaped ("%2F").
void RedirectToSlashVariant(const Request& r, ResponseWriter& w) {
  std::string path(SplitTarget(r.target).path);
  if (r.path.ends_with('/'))
    path.erase(path.size() - (path.ends_with('/') ? 1 : std::string_view("%2F").size()));
  else
    path.push_back('/');
  std::string location = WithQuery(EscapeNonAscii(path), r);
  if (r.method == "GET") {
    w.setHeader("Content-Type", "text/html; charset=utf-8");
    w.body = "<a href=\"" + EscapeHtml(location) + "\">Moved Permanently</a>.\n\n";
  }
  w.setHeader("Location", std::move(location));
  w.status = RedirectStatus(r);
}

// The value of Allow for a path that no route of the request's method takes: the methods of
// the routes that take it, each once, in the order of the routes.
std::string AllowValue(const RouteTable& table, Request& r) {
  std::vector<std::string_view> methods;
  for (const CompiledRoute& route : table) {
    if (MatchRoute(route, r.path, r.vars) == PathMatch::None) continue;
    if (std::find(methods.begin(), methods.end(), route.method) == methods.end())
      methods.push_back(route.method);
  }
  r.vars.clear();
  std::string out;
  for (std::string_view method : methods) {
    if (!out.empty()) out += ", ";
    out += method;
  }
  return out;
}

boost::asio::awaitable<void> Dispatch(const RouteTable& table, Request& r, ResponseWriter& w) {
  if (!IsCleanPath(r.path)) {
    w.setHeader("Location", WithQuery(EscapePath(CleanPath(r.path)), r));
    w.status = RedirectStatus(r);
    return Answered();
  }
  // A route on this path takes another method: the answer is a 405, whose Allow names them.
  bool otherMethod = false;
  // Each route tried matches into the request's variables, so they keep their room; only the
  // route that serves the request leaves them set.
  for (const CompiledRoute& route : table) {
    PathMatch match = MatchRoute(route, r.path, r.vars);
    if (match == PathMatch::None) continue;
    if (route.method != r.method) {
      otherMethod = true;
      continue;
    }
    if (match == PathMatch::SlashDiffers) {
      r.vars.clear();
      RedirectToSlashVariant(r, w);
      return Answered();
    }
    return route.handler(r, w);
  }
  r.vars.clear();
  if (otherMethod) {
    w.setHeader("Allow", AllowValue(table, r));
    w.status = 405;
  } else {
    NotFound(w);
  }
  return Answered();
}

void SetJSONAnswer(std::optional<int> status, ResponseWriter& w) {
  w.setHeader("Content-Type", "application/json; charset=UTF-8");
  w.status = status.value_or(200);
}

}  // namespace

Handler NewRouter(const std::vector<std::shared_ptr<Router>>& routers,
                  const std::optional<AccessToken>& token) {
  auto table = std::make_shared<RouteTable>();
  for (const std::shared_ptr<Router>& router : routers) {
    for (Route& route : router->Routes()) {
      Handler handler = Logger(std::move(route.HandlerFunc), route.Name);
      if (token) handler = RequireToken(std::move(handler), *token);
      table->push_back(CompiledRoute{route.Method, PathPattern(route.Pattern), std::move(handler)});
    }
  }
  std::shared_ptr<const RouteTable> shared = std::move(table);
  return [shared](Request& r, ResponseWriter& w) { return Dispatch(*shared, r, w); };
}

void EncodeJSONResponse(const std::optional<std::string>& json, std::optional<int> status,
                        ResponseWriter& w) {
  SetJSONAnswer(status, w);
  // Made room for once, line feed included.
  const std::string_view text = json ? std::string_view(*json) : std::string_view("null");
  w.body.clear();
  w.body.reserve(text.size() + 1);
  w.body.append(text).push_back('\n');
}

void EncodeJSONResponse(BodyPieces json, std::optional<int> status, ResponseWriter& w) {
  SetJSONAnswer(status, w);
  w.body.clear();
  w.pieces = std::move(json);
  w.pieces.Append("\n");
}

void EncodeJSONText(std::string_view text, std::optional<int> status, ResponseWriter& w) {
  SetJSONAnswer(status, w);
  // Made room for once, quotes and line feed included, unless escapes make it longer.
  w.body.clear();
  w.body.reserve(text.size() + 3);
  AppendJson(w.body, text);
  w.body.push_back('\n');
}

common::Result<std::int32_t> parseInt32Parameter(std::string_view param, bool required) {
  if (param.empty()) {
    if (required) return common::Error("required parameter is missing");
    return 0;
  }
  std::string_view digits = param;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  auto invalid = [&] {
    return common::Error("parsing " + common::Quote(param) + ": invalid syntax");
  };
  if (digits.empty()) return invalid();
  for (char c : digits)
    if (c < '0' || c > '9') return invalid();
  // Digits only from here; accumulate in 64 bits, stopping once past the range.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (char c : digits) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLimit) break;
  }
  if (magnitude > kLimit || (!negative && magnitude == kLimit))
    return common::Error("parsing " + common::Quote(param) + ": value out of range");
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace kovoapi
