/*
 * Answers requests below a path prefix from a fixed set of files held in memory and passes the
 * rest on. NewStaticFiles indexes the files once and returns a handler; for each request Route
 * picks the wrapped Serve or the next handler by path alone, so a wrong method on a clean path
 * below the prefix ends here with 405. Serve looks the path up and answers 404, 304 or 200. Index
 * and routing stay unchanged after construction.
 */
#include "http/static_files.hpp"

#include "common/text.hpp"
#include "http/not_found.hpp"
#include "http/path.hpp"

#include <map>
#include <memory>
#include <set>
#include <utility>

namespace kovoapi {
namespace {

constexpr std::string_view kIndex = "index.html";

// Scripts and styles only from the files themselves (no inline code, no eval); the API
// base may be set to another server, so connections may go to any http(s) origin. The
// web app manifest and the service worker that keeps the files offline are files too.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self' http: https:; manifest-src 'self'; worker-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The keys are owned strings, but each StaticFile still holds views, so the bytes given to
// NewStaticFiles must outlive the handler. With std::less<> a string_view is looked up without
// building a string.
struct Site {
  std::string prefix;
  std::map<std::string, StaticFile, std::less<>> files;
  std::set<std::string, std::less<>> anyOrigin;  // the paths every origin may read
};

// Where each request goes: the site's files (through the request log) or next.
struct Routing {
  std::string prefix;
  Handler serve;
  Handler next;
};

// Takes site by value: the body runs only once awaited, so the coroutine frame itself must keep
// the index alive.
boost::asio::awaitable<void> Serve(std::shared_ptr<const Site> site, Request& r,
                                   ResponseWriter& w) {
  if (r.method != "GET" && r.method != "HEAD") {
    w.status = 405;
    w.setHeader("Allow", "GET, HEAD");
    co_return;
  }
  // Relies on Route having checked the prefix, as substr throws when the path is shorter. With
  // prefix "/app/", "/app/js/main.js" gives "js/main.js", and "/app/" gives an empty path.
  std::string_view path = std::string_view(r.path).substr(site->prefix.size());
  if (path.empty()) path = kIndex;
  auto found = site->files.find(path);
  if (found == site->files.end()) {
    NotFound(w);
    co_return;
  }
  const StaticFile& file = found->second;
  // These headers are set before the tags are compared, so that a 304 carries them too.
  if (site->anyOrigin.contains(path)) w.setHeader("Access-Control-Allow-Origin", "*");
  w.setHeader("ETag", std::string(file.etag));
  w.setHeader("Cache-Control", "no-cache");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.setHeader("Content-Security-Policy", std::string(kContentSecurityPolicy));
  if (const std::string* ifNoneMatch = r.header("If-None-Match");
      ifNoneMatch && EtagMatches(*ifNoneMatch, file.etag)) {
    w.status = 304;
    co_return;
  }
  w.status = 200;
  w.setHeader("Content-Type", std::string(ContentTypeFor(file.path)));
  w.body = std::string(file.body);
}

boost::asio::awaitable<void> Route(const Routing& routing, Request& r, ResponseWriter& w) {
  if (r.path.starts_with(routing.prefix) && IsCleanPath(r.path)) return routing.serve(r, w);
  return routing.next(r, w);
}

}  // namespace

std::string_view ContentTypeFor(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".yaml", "application/yaml"},
      {".txt", "text/plain; charset=utf-8"},
  };
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searching only after the last slash keeps a dotted directory from counting: "v1.2/notes" has
  // no extension, while "app.min.js" gives ".js". Case matters, so ".PNG" gets the default type.
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view extension = name.substr(dot);
    for (const auto& [known, type] : kTypes)
      if (extension == known) return type;
  }
  return "application/octet-stream";
}

Handler NewStaticFiles(std::string prefix, std::span<const StaticFile> files, Handler next,
                       const std::function<Handler(Handler)>& wrap,
                       const std::vector<std::string>& anyOrigin) {
  auto site = std::make_shared<Site>();
  site->prefix = prefix;
  // Of two files with the same path, emplace keeps the first.
  for (const StaticFile& file : files) site->files.emplace(file.path, file);
  site->anyOrigin.insert(anyOrigin.begin(), anyOrigin.end());
  std::shared_ptr<const Site> shared = std::move(site);
  auto routing = std::make_shared<const Routing>(
      Routing{std::move(prefix),
              wrap([shared](Request& r, ResponseWriter& w) { return Serve(shared, r, w); }),
              std::move(next)});
  return [routing](Request& r, ResponseWriter& w) { return Route(*routing, r, w); };
}

}  // namespace kovoapi
