#pragma once

#include "http/entity_tag.hpp"
#include "http/http.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovoapi {

// One file compiled into the binary: its path below the prefix it is served under
// ("index.html", "js/main.js"), its bytes and its strong entity tag, quotes included.
struct StaticFile {
  std::string_view path;
  std::string_view body;
  std::string_view etag;
};

// The Content-Type of a file, from the extension of its path.
std::string_view ContentTypeFor(std::string_view path);

// Serves the files below prefix (which ends in "/"; the prefix itself is index.html)
// for GET and HEAD, and hands every other request to next. A path with "." or ".."
// segments or doubled slashes goes to next as well, which redirects it to its clean
// form, so only the compiled files can ever be answered. Each answer carries the
// file's type and entity tag, Cache-Control no-cache, nosniff and a Content-Security-
// Policy that allows the files' own scripts, styles, manifest and workers and connections
// to any http(s) origin; If-None-Match with the tag answers 304. The files of anyOrigin (paths
// below the prefix) also carry Access-Control-Allow-Origin "*", for pages and tools of other
// origins. A missing file answers 404, another method 405. The handler that serves the files is
// given to wrap once, and what it returns serves them: the caller adds its request log there.
Handler NewStaticFiles(std::string prefix, std::span<const StaticFile> files, Handler next,
                       const std::function<Handler(Handler)>& wrap,
                       const std::vector<std::string>& anyOrigin = {});

}  // namespace kovoapi
