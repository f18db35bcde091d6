/*
 * Builds metric families and their text form from one fixed set of readings and checks both. The
 * first test holds names, types and labels to the Prometheus conventions, and the second looks for
 * exact lines of the text, including values that are derived from the readings rather than copied.
 * The last removes the store's readings and expects the database families to disappear.
 */
#include "metrics/exposition.hpp"
#include "metrics/families.hpp"

#include <gtest/gtest.h>
#include <prometheus/check_names.h>

#include <set>
#include <string>

namespace {

using prometheus::MetricType;

// Most numbers differ from one another, so that a reading exported under the wrong name tends to
// show.
metrics::Readings Sample() {
  metrics::Readings r;
  kovoapi::RouteTotals inbox{"GetInboxItems"};
  // The 3 has to come out under code "2xx" and the 1 under "4xx"; the four answers match the four
  // latencies below.
  inbox.answers = {0, 3, 0, 1, 0};
  // Each slot counts its own range only. The text must add them up: 1, 1, 3 for the first three
  // bounds, still 3 at 10 s, and 4 at +Inf.
  inbox.latency[0] = 1;                               // <= 0.5 ms
  inbox.latency[2] = 2;                               // <= 2.5 ms
  // The slot after the last bound takes what exceeds all bounds, so it appears in +Inf alone.
  inbox.latency[kovoapi::kLatencyBounds.size()] = 1;  // over 10 s
  inbox.seconds = 12.5;
  // The second route has had no requests, and its lines must still be present with 0.
  r.http.requests.routes = {inbox, kovoapi::RouteTotals{"none"}};
  r.http.requests.inFlight = 2;
  r.http.connections = 5;
  r.http.budgetLimit = 1 << 20;
  r.http.budgetHeld = 4096;
  r.http.budgetWaiting = 1;
  database::StoreUse store;
  // The lent connections are not a reading of their own: 7 open less 3 idle gives the 4 expected
  // in the text.
  store.connectionsOpen = 7;
  store.connectionsIdle = 3;
  store.statementsWaiting = 4;
  store.batches.sizes = {10, 0, 2, 0, 0, 1, 0};  // 10 alone, 2 of 3 or 4, 1 of 17 to 32
  // One read for each of the 10 lone batches, 3 + 4 for the next two and 20 for the last: 37, the
  // histogram's sum, against a count of 13 batches.
  store.batches.reads = 10 + 7 + 20;
  store.failedStatements = 6;
  store.slowStatements = 2;
  r.store = store;
  r.processLog = {100, 0, 9};
  r.statementLog = {0, 2, 3};
  r.version = "1.2.3";
  return r;
}

TEST(MetricFamilies, NamesAndLabelsFollowPrometheusConventions) {
  const std::vector<prometheus::MetricFamily> families = metrics::Families(Sample());
  std::set<std::string> names;
  for (const prometheus::MetricFamily& family : families) {
    SCOPED_TRACE(family.name);
    EXPECT_TRUE(prometheus::CheckMetricName(family.name));
    EXPECT_TRUE(family.name.starts_with("kovo_"));
    EXPECT_TRUE(names.insert(family.name).second) << "named twice";
    EXPECT_FALSE(family.help.empty());
    // Compares two truths, so it fails both for a counter without the suffix and for another type
    // that has it.
    EXPECT_EQ(family.type == MetricType::Counter, family.name.ends_with("_total"));
    if (family.name.find("duration") != std::string::npos) {
      EXPECT_TRUE(family.name.ends_with("_seconds"));
    }
    if (family.name.find("bytes") != std::string::npos) {
      EXPECT_TRUE(family.name.ends_with("_bytes"));
    }
    for (const prometheus::ClientMetric& metric : family.metric) {
      for (const prometheus::ClientMetric::Label& label : metric.label) {
        EXPECT_TRUE(prometheus::CheckLabelName(label.name)) << label.name;
        // Low cardinality: a route's name, a status class, a log, the version; never a path.
        EXPECT_TRUE(label.name == "route" || label.name == "code" || label.name == "log" ||
                    label.name == "version")
            << label.name;
        EXPECT_EQ(label.value.find('/'), std::string::npos) << label.value;
      }
    }
  }
  // Only requires these names to be present; a further family passes if it meets the conventions
  // above.
  for (const char* expected :
       {"kovo_http_requests_total", "kovo_http_request_duration_seconds",
        "kovo_http_requests_in_flight", "kovo_http_connections_open", "kovo_request_budget_bytes",
        "kovo_request_budget_held_bytes", "kovo_request_budget_waiting_connections",
        "kovo_db_connections_open", "kovo_db_connections_idle", "kovo_db_connections_lent",
        "kovo_db_statements_waiting", "kovo_db_read_batch_size", "kovo_db_statement_failures_total",
        "kovo_db_slow_statements_total", "kovo_log_queue_bytes", "kovo_log_waiting_entries",
        "kovo_log_waits_total", "kovo_build_info"}) {
    EXPECT_TRUE(names.count(expected)) << expected;
  }
}

// Batch buckets add up as the latencies do: 10 up to size 1, 12 up to 4 and 13 up to 32, which is
// also the +Inf value and the count.
TEST(MetricFamilies, TextHoldsTheReadingsInCumulativeForm) {
  const std::string text = metrics::Exposition(Sample());
  for (const char* line : {
           "kovo_http_requests_total{route=\"GetInboxItems\",code=\"2xx\"} 3",
           "kovo_http_requests_total{route=\"GetInboxItems\",code=\"4xx\"} 1",
           "kovo_http_requests_total{route=\"GetInboxItems\",code=\"5xx\"} 0",
           "kovo_http_requests_total{route=\"none\",code=\"2xx\"} 0",
           "kovo_http_request_duration_seconds_bucket{route=\"GetInboxItems\",le=\"0.0005\"} 1",
           "kovo_http_request_duration_seconds_bucket{route=\"GetInboxItems\",le=\"0.001\"} 1",
           "kovo_http_request_duration_seconds_bucket{route=\"GetInboxItems\",le=\"0.0025\"} 3",
           "kovo_http_request_duration_seconds_bucket{route=\"GetInboxItems\",le=\"10\"} 3",
           "kovo_http_request_duration_seconds_bucket{route=\"GetInboxItems\",le=\"+Inf\"} 4",
           "kovo_http_request_duration_seconds_count{route=\"GetInboxItems\"} 4",
           "kovo_http_request_duration_seconds_sum{route=\"GetInboxItems\"} 12.5",
           "kovo_http_requests_in_flight 2",
           "kovo_http_connections_open 5",
           "kovo_request_budget_bytes 1048576",
           "kovo_request_budget_held_bytes 4096",
           "kovo_request_budget_waiting_connections 1",
           "kovo_db_connections_open 7",
           "kovo_db_connections_idle 3",
           "kovo_db_connections_lent 4",
           "kovo_db_statements_waiting 4",
           "kovo_db_read_batch_size_bucket{le=\"1\"} 10",
           "kovo_db_read_batch_size_bucket{le=\"4\"} 12",
           "kovo_db_read_batch_size_bucket{le=\"32\"} 13",
           "kovo_db_read_batch_size_bucket{le=\"+Inf\"} 13",
           "kovo_db_read_batch_size_count 13",
           "kovo_db_read_batch_size_sum 37",
           "kovo_db_statement_failures_total 6",
           "kovo_db_slow_statements_total 2",
           "kovo_log_queue_bytes{log=\"process\"} 100",
           "kovo_log_waiting_entries{log=\"statement\"} 2",
           "kovo_log_waits_total{log=\"process\"} 9",
           "kovo_log_waits_total{log=\"statement\"} 3",
           "kovo_build_info{version=\"1.2.3\"} 1",
       }) {
    // The added newline ties the value to the end of its line; without it "} 1" would also be
    // found in "} 10".
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
  }
}

TEST(MetricFamilies, StoreOtherThanPostgresHasNoDatabaseFamilies) {
  metrics::Readings readings = Sample();
  // The store's readings are optional, and the other readings stay filled, so only their absence
  // can remove families.
  readings.store.reset();
  for (const prometheus::MetricFamily& family : metrics::Families(readings))
    EXPECT_FALSE(family.name.starts_with("kovo_db_")) << family.name;
}

}  // namespace
