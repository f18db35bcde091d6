#include "kovoapi/admin_routes.hpp"

#include "kovoapi/readiness.hpp"

#include <memory>
#include <utility>

namespace kovoapi {
namespace {

void Answer(ResponseWriter& w, int status, std::string contentType, std::string body) {
  w.status = status;
  w.setHeader("Content-Type", std::move(contentType));
  w.setHeader("Cache-Control", "no-store");
  w.body = std::move(body);
}

constexpr const char* kJson = "application/json; charset=UTF-8";

boost::asio::awaitable<void> Serve(std::shared_ptr<const AdminProbes> probes, Request& r,
                                   ResponseWriter& w) {
  const bool known = r.path == "/healthz" || r.path == "/readyz" || r.path == "/metrics";
  if (!known) {
    Answer(w, 404, kJson, "\"not found\"\n");
    co_return;
  }
  if (r.method != "GET" && r.method != "HEAD") {
    Answer(w, 405, kJson, "\"method not allowed\"\n");
    w.setHeader("Allow", "GET, HEAD");
    co_return;
  }
  if (r.path == "/healthz") {
    Answer(w, 200, kJson, "{\"serving\":true}\n");
  } else if (r.path == "/readyz") {
    // A stopping instance is not ready whatever its database says: no statement is sent.
    // The result is a local, not a temporary of the co_await expression, which g++ 12 may
    // destroy twice.
    const bool stopping = probes->stopping();
    common::Result<std::vector<std::string>> missing = std::vector<std::string>{};
    if (!stopping) missing = co_await probes->missingTables();
    ProbeAnswer answer = Readiness(stopping, missing);
    Answer(w, answer.status, kJson, std::move(answer.body) + "\n");
  } else {
    Answer(w, 200, "text/plain; version=0.0.4; charset=utf-8", probes->metrics());
  }
}

}  // namespace

Handler NewAdminRoutes(AdminProbes probes) {
  auto shared = std::make_shared<const AdminProbes>(std::move(probes));
  return [shared](Request& r, ResponseWriter& w) { return Serve(shared, r, w); };
}

}  // namespace kovoapi
