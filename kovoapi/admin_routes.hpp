#pragma once

#include "common/error.hpp"
#include "http/http.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <vector>

namespace kovoapi {

// What the admin routes look at; each is called for the request that asks.
struct AdminProbes {
  // True from the first stop signal on.
  std::function<bool()> stopping;
  // The store's tables that the database lacks, or an error when it does not answer.
  std::function<boost::asio::awaitable<common::Result<std::vector<std::string>>>()> missingTables;
  // The metrics in Prometheus's text format.
  std::function<std::string()> metrics;
};

// The routes of the admin listener, for GET and HEAD: /healthz answers 200 while the
// process serves, /readyz as Readiness says, /metrics the metrics. Any other path is 404,
// another method 405. They write no request-log line: a scraper or balancer asks every few
// seconds.
Handler NewAdminRoutes(AdminProbes probes);

}  // namespace kovoapi
