/*
 * Turns one set of readings into Prometheus metric families, ready for a serializer. Families
 * calls the Add functions in turn, and each appends finished families to one shared output vector,
 * so the order of the calls is the order of the output. Small helpers start a family, add a
 * counter or gauge value to it, or turn counts by bucket into a cumulative histogram. Nothing is
 * kept between calls: the totals come from the readings.
 */
#include "metrics/families.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>

namespace metrics {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using Labels = std::vector<ClientMetric::Label>;

// Indexed like a route's answers, so index 1 is "2xx" and the order must match that of the counts.
// The array is sized by kStatusClasses: were that raised without a name added here, the new
// element would be a null pointer and could not become a label.
constexpr const char* kStatusClassNames[kovoapi::kStatusClasses] = {"1xx", "2xx", "3xx", "4xx",
                                                                    "5xx"};

// The family starts without metrics. Its type tells the serializer which field of each metric to
// read, so whatever is added later must fill the field of that type.
MetricFamily Family(std::string name, std::string help, MetricType type) {
  return MetricFamily{std::move(name), std::move(help), type, {}};
}

// Fills the one field that the serializer reads for the family's type. Any type but Counter ends
// up in the gauge, so histograms do not come through here; their metrics are pushed onto the
// family directly.
void AddValue(MetricFamily& family, double value, Labels labels = {}) {
  ClientMetric metric;
  metric.label = std::move(labels);
  if (family.type == MetricType::Counter)
    metric.counter.value = value;
  else
    metric.gauge.value = value;
  family.metric.push_back(std::move(metric));
}

MetricFamily One(std::string name, std::string help, MetricType type, double value) {
  MetricFamily family = Family(std::move(name), std::move(help), type);
  AddValue(family, value);
  return family;
}

// A histogram from counts by bucket, each counting only its own; the last bucket is +Inf.
template <class Bound>
ClientMetric Histogram(std::span<const Bound> bounds, std::span<const std::uint64_t> counts,
                       double sum, Labels labels) {
  ClientMetric metric;
  metric.label = std::move(labels);
  // Prometheus buckets are cumulative: each counts every observation up to its bound. Own counts
  // of 2, 3 and 1 with two bounds become buckets of 2, 5 and 6, the last at infinity.
  std::uint64_t cumulative = 0;
  for (std::size_t b = 0; b < counts.size(); ++b) {
    cumulative += counts[b];
    // The loop runs over the counts, so the one past the last bound gets infinity. This needs
    // exactly one count more than there are bounds: with fewer there would be no infinite bucket,
    // with more there would be several.
    const double bound = b < bounds.size() ? static_cast<double>(bounds[b])
                                           : std::numeric_limits<double>::infinity();
    metric.histogram.bucket.push_back(ClientMetric::Bucket{cumulative, bound});
  }
  // After the loop the running total covers every bucket, so the sample count equals the +Inf
  // bucket, as the format demands.
  metric.histogram.sample_count = cumulative;
  metric.histogram.sample_sum = sum;
  return metric;
}

void AddHttp(const kovoapi::ListenerStats& http, std::vector<MetricFamily>& out) {
  MetricFamily requests =
      Family("kovo_http_requests_total", "Requests answered, by route and status class.",
             MetricType::Counter);
  MetricFamily latency =
      Family("kovo_http_request_duration_seconds",
             "Time from a request's first bytes to its answer going out, by route.",
             MetricType::Histogram);
  for (const kovoapi::RouteTotals& route : http.requests.routes) {
    // A status class without answers still gets its sample, at 0, so a route has the same set of
    // series in every scrape.
    for (std::size_t c = 0; c < kovoapi::kStatusClasses; ++c)
      AddValue(requests, static_cast<double>(route.answers[c]),
               {{"route", route.route}, {"code", kStatusClassNames[c]}});
    latency.metric.push_back(Histogram<double>(kovoapi::kLatencyBounds, route.latency,
                                               route.seconds, {{"route", route.route}}));
  }
  out.push_back(std::move(requests));
  out.push_back(std::move(latency));
  out.push_back(One("kovo_http_requests_in_flight",
                    "Requests read in part or whole, not yet answered.", MetricType::Gauge,
                    static_cast<double>(http.requests.inFlight)));
  out.push_back(One("kovo_http_connections_open", "HTTP connections open.", MetricType::Gauge,
                    static_cast<double>(http.connections)));
  out.push_back(One("kovo_request_budget_bytes",
                    "The bytes the requests of all connections may hold.", MetricType::Gauge,
                    static_cast<double>(http.budgetLimit)));
  out.push_back(One("kovo_request_budget_held_bytes", "Request bytes the connections hold now.",
                    MetricType::Gauge, static_cast<double>(http.budgetHeld)));
  out.push_back(One("kovo_request_budget_waiting_connections",
                    "Connections waiting for room in the request budget.", MetricType::Gauge,
                    static_cast<double>(http.budgetWaiting)));
}

void AddStore(const database::StoreUse& store, std::vector<MetricFamily>& out) {
  out.push_back(One("kovo_db_connections_open", "Database connections open or being opened.",
                    MetricType::Gauge, static_cast<double>(store.connectionsOpen)));
  out.push_back(One("kovo_db_connections_idle", "Database connections open and idle.",
                    MetricType::Gauge, static_cast<double>(store.connectionsIdle)));
  // Derived from the two gauges above: 5 open with 2 idle gives 3 lent. A connection being opened
  // counts as open but not idle, which is why it shows up as lent. The result makes sense only
  // while idle is no more than open.
  out.push_back(One("kovo_db_connections_lent",
                    "Database connections lent to statements (or being opened).", MetricType::Gauge,
                    static_cast<double>(store.connectionsOpen - store.connectionsIdle)));
  out.push_back(One("kovo_db_statements_waiting", "Statements waiting for a database connection.",
                    MetricType::Gauge, static_cast<double>(store.statementsWaiting)));
  MetricFamily batches = Family("kovo_db_read_batch_size",
                                "Reads per batch sent on one connection; the count is the batches.",
                                MetricType::Histogram);
  // Each observation is one batch and its value is the batch's reads, so the sum is the total of
  // reads. Batches of 1, 3 and 4 reads give a sum of 8 and a count of 3, and sum over count is the
  // mean batch size.
  batches.metric.push_back(Histogram<std::size_t>(database::kBatchSizeBounds, store.batches.sizes,
                                                  static_cast<double>(store.batches.reads), {}));
  out.push_back(std::move(batches));
  out.push_back(One("kovo_db_statement_failures_total",
                    "Statements that failed (a read by key that finds no row is none).",
                    MetricType::Counter, static_cast<double>(store.failedStatements)));
  out.push_back(One("kovo_db_slow_statements_total",
                    "Statements that succeeded, slower than the statement log's threshold.",
                    MetricType::Counter, static_cast<double>(store.slowStatements)));
}

void AddLogs(const Readings& readings, std::vector<MetricFamily>& out) {
  MetricFamily bytes =
      Family("kovo_log_queue_bytes", "Bytes queued for a log, not yet written.", MetricType::Gauge);
  MetricFamily waiting =
      Family("kovo_log_waiting_entries", "Log entries waiting for room in their log's queue.",
             MetricType::Gauge);
  MetricFamily waits =
      Family("kovo_log_waits_total", "Log entries that had to wait for room in their log's queue.",
             MetricType::Counter);
  // The pairs hold pointers, so the backlogs are not copied into the list. The first of each pair
  // becomes the "log" label, which tells the two logs apart within each family.
  for (const auto& [name, backlog] : {std::pair{"process", &readings.processLog},
                                      std::pair{"statement", &readings.statementLog}}) {
    AddValue(bytes, static_cast<double>(backlog->bytes), {{"log", name}});
    AddValue(waiting, static_cast<double>(backlog->waiting), {{"log", name}});
    AddValue(waits, static_cast<double>(backlog->waits), {{"log", name}});
  }
  out.push_back(std::move(bytes));
  out.push_back(std::move(waiting));
  out.push_back(std::move(waits));
}

}  // namespace

std::vector<MetricFamily> Families(const Readings& readings) {
  std::vector<MetricFamily> out;
  AddHttp(readings.http, out);
  // Without a store reading the kovo_db families are left out altogether, not reported as 0.
  if (readings.store) AddStore(*readings.store, out);
  AddLogs(readings, out);
  MetricFamily build =
      Family("kovo_build_info", "The server's version; the value is always 1.", MetricType::Gauge);
  // The version goes into a label because a sample's value can only be a number.
  AddValue(build, 1, {{"version", readings.version}});
  out.push_back(std::move(build));
  return out;
}

}  // namespace metrics
