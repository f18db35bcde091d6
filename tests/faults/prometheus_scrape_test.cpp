// A real Prometheus scrapes the admin listener of a server under a short load: what its query
// API reports of the request counter and the latency histogram matches the requests sent.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;

constexpr const char* kPrometheus = "/usr/bin/prometheus";

// A folder of the test's own, removed when it goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "kovo-prometheus.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string EncodeQuery(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The value of an instant query whose answer is one sample, or none (no sample, or an
// answer of another form).
std::optional<double> Query(std::uint16_t prometheus, const std::string& expression) {
  const test_support::HttpResponse reply =
      test_support::Send(prometheus, "GET", "/api/v1/query?query=" + EncodeQuery(expression));
  if (reply.status != 200) return std::nullopt;
  // {"status":"success","data":{"resultType":"vector","result":[{"metric":{..},"value":[t,"v"]}]}}
  const std::size_t value = reply.body.find("\"value\":[");
  if (value == std::string::npos || reply.body.find("\"value\":[", value + 1) != std::string::npos)
    return std::nullopt;
  const std::size_t open = reply.body.find(",\"", value);
  const std::size_t close = reply.body.find('"', open + 2);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  return std::stod(reply.body.substr(open + 2, close - open - 2));
}

// Waits until the expression's value is the expected one (a scrape after the load has been
// taken in), or the time is up; gives the last value seen.
std::optional<double> AwaitValue(std::uint16_t prometheus, const std::string& expression,
                                 double expected) {
  std::optional<double> seen;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = Query(prometheus, expression);
    if (seen == expected) break;
    std::this_thread::sleep_for(250ms);
  }
  return seen;
}

// Sends requests on one persistent connection; each must be answered with the status.
void Load(std::uint16_t port, const std::string& request, int count, int status) {
  HttpConnection connection(port);
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(connection.SendRaw(request));
    auto answer = connection.ReadResponse();
    ASSERT_TRUE(answer) << answer.error().text();
    ASSERT_EQ(answer->status, status);
  }
}

TEST(PrometheusScrape, CounterAndHistogramMatchTheRequestsSent) {
  if (::access(kPrometheus, X_OK) != 0)
    GTEST_SKIP() << kPrometheus << " is missing: scripts/deps.sh installs the prometheus package.";
  test_support::TestDatabase db;
  app::Settings settings = db.appSettings();
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  const std::uint16_t admin = faults::AdminOnFreePort(settings);
  auto server = faults::ChildProcess::Server(settings);
  ASSERT_TRUE(server->awaitListening(port, 60s)) << server->output();

  TempDir dir;
  {
    std::ofstream config(dir.path() / "prometheus.yml");
    config << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
           << "scrape_configs:\n  - job_name: kovo\n    static_configs:\n"
           << "      - targets: ['127.0.0.1:" << admin << "']\n";
  }
  const std::uint16_t web = faults::FreePort();
  faults::ChildProcess prometheus(
      kPrometheus, {},
      {"--config.file=" + (dir.path() / "prometheus.yml").string(),
       "--storage.tsdb.path=" + (dir.path() / "data").string(),
       "--web.listen-address=127.0.0.1:" + std::to_string(web), "--log.level=warn"});
  ASSERT_TRUE(prometheus.awaitListening(web, 60s)) << prometheus.output();
  // The first scrape, before any request: the counters start from what it saw.
  ASSERT_EQ(AwaitValue(web, "up{job=\"kovo\"}", 1), std::optional<double>(1))
      << prometheus.output();

  constexpr int kReads = 120;
  constexpr int kWrites = 30;
  constexpr int kMissing = 7;
  std::vector<std::thread> clients;
  for (int c = 0; c < 3; ++c)
    clients.emplace_back(Load, port, test_support::FormatRequest("GET", "/api/v1/inbox/"),
                         kReads / 3, 200);
  clients.emplace_back(Load, port,
                       test_support::FormatRequest("POST", "/api/v1/inbox/", R"({"item":"n"})"),
                       kWrites, 200);
  clients.emplace_back(Load, port, test_support::FormatRequest("GET", "/nowhere"), kMissing, 404);
  for (std::thread& t : clients) t.join();

  struct Case {
    std::string expression;
    double sent;
  };
  const Case cases[] = {
      {R"(kovo_http_requests_total{route="GetInboxItems",code="2xx"})", kReads},
      {R"(kovo_http_requests_total{route="AddInboxItem",code="2xx"})", kWrites},
      {R"(kovo_http_requests_total{route="none",code="4xx"})", kMissing},
      {R"(sum(kovo_http_requests_total))", kReads + kWrites + kMissing},
      {R"(kovo_http_request_duration_seconds_count{route="GetInboxItems"})", kReads},
      {R"(kovo_http_request_duration_seconds_bucket{route="AddInboxItem",le="+Inf"})", kWrites},
      // Every request of this short load on loopback takes well under 10 s.
      {R"(kovo_http_request_duration_seconds_bucket{route="GetInboxItems",le="10"})", kReads},
      {R"(kovo_http_requests_in_flight)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(AwaitValue(web, c.expression, c.sent), std::optional<double>(c.sent));
  }
  const std::optional<double> p99 = Query(
      web,
      R"(histogram_quantile(0.99, kovo_http_request_duration_seconds_bucket{route="GetInboxItems"}))");
  ASSERT_TRUE(p99.has_value());
  EXPECT_GT(*p99, 0);
  EXPECT_LE(*p99, 10);
}

}  // namespace
