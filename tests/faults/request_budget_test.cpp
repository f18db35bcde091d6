// Many large bodies sent slowly at once: the request budget holds the memory they take to
// about its size, the connections beyond it wait, and every request is answered and stored.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;

// Room for three requests with their copies beside the reserve, so that four are served at once.
constexpr std::size_t kBudget = 24u << 20;
constexpr std::size_t kBody = 2u << 20;

// Sends the request in pieces with pauses between, as a slow client does; gives the status
// of the answer, 0 when there was none. The socket buffers take in a whole body that the
// server does not read yet, so a client queued behind the budget waits for its answer
// while those before it are served: on a loaded machine that is most of the run.
int SendSlowly(std::uint16_t port, const std::string& request, std::size_t upTo) {
  HttpConnection connection(port, std::chrono::seconds(240));
  constexpr std::size_t kPiece = 256 * 1024;
  for (std::size_t sent = 0; sent < upTo; sent += kPiece) {
    if (!connection.SendRaw(std::string_view(request).substr(sent, std::min(kPiece, upTo - sent))))
      return 0;
    std::this_thread::sleep_for(10ms);
  }
  auto answer = connection.ReadResponse();
  return answer ? answer->status : 0;
}

TEST(RequestBudget, ManySlowLargeBodiesAreAllAnsweredWithinTheBudget) {
  constexpr int kClients = 80;
  test_support::TestDatabase db;
  app::Settings settings = db.appSettings();
  settings.requestBudget = kBudget;
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  faults::Environment env = faults::ServerEnvironment(settings);
  // A sanitizer keeps freed memory for a while; keep that small, so what is measured is what
  // the server holds.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  env.emplace_back("ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") +
                                       ":quarantine_size_mb=8:thread_local_quarantine_size_kb=64");
  faults::ChildProcess child(std::filesystem::read_symlink("/proc/self/exe"), env);
  ASSERT_TRUE(child.awaitListening(port, 60s)) << child.output();
  ASSERT_EQ(test_support::Send(port, "GET", "/api/v1/inbox/").status, 200);
  const std::size_t residentBefore = faults::ResidentBytes(child.pid());

  // Every tenth announces a body over the limit and gets 413 at once.
  auto oversized = [](int i) { return i % 10 == 9; };
  std::vector<int> statuses(kClients, -1);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      if (oversized(i)) {
        const std::string request =
            "POST /api/v1/journal/entry/ HTTP/1.1\r\nHost: x\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
            std::to_string(9u << 20) + "\r\n\r\n";
        statuses[i] = SendSlowly(port, request, request.size());
        return;
      }
      const std::string request = test_support::FormatRequest(
          "POST", "/api/v1/journal/entry/", faults::JournalBody(i, kBody),
          {{"Content-Type", "application/json"}});
      statuses[i] = SendSlowly(port, request, request.size());
    });
  }
  std::atomic<bool> done = false;
  std::size_t residentPeak = residentBefore;
  std::thread sampler([&] {
    while (!done) {
      residentPeak = std::max(residentPeak, faults::ResidentBytes(child.pid()));
      std::this_thread::sleep_for(20ms);
    }
  });
  for (std::thread& t : clients) t.join();
  done = true;
  sampler.join();

  int stored = 0;
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(statuses[i], oversized(i) ? 413 : 200) << "client " << i;
    if (!oversized(i)) ++stored;
  }
  EXPECT_TRUE(child.running()) << child.output();
  // The bodies let in at a time, with the copies the handlers make of them, and the
  // database connections' buffers: well below what 72 bodies at once take (about 360 MiB
  // under the sanitizers).
  EXPECT_LT(residentPeak, residentBefore + kBudget + (120u << 20))
      << "peak " << (residentPeak >> 20) << " MiB, before " << (residentBefore >> 20) << " MiB";

  const auto rows =
      db.query("SELECT count(*), count(*) FILTER (WHERE length(journal) = $1) FROM journals",
               {std::to_string(faults::JournalBody(0, kBody).size() -
                               faults::JournalBody(0, kBody).find("\"journal\":\"") -
                               std::string("\"journal\":\"").size() - 2)});
  EXPECT_EQ(rows, (test_support::Rows{{std::to_string(stored), std::to_string(stored)}}));
}

}  // namespace
