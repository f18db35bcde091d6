// A reader of the process log that stops reading holds up the requests that log, never
// the threads that serve them, and costs a bounded queue; no line is lost.
#include "tests/faults/fault_support.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;

// The padding makes each line long, so a few thousand lines fill the log's queue.
std::string ListTarget(int client, int seq) {
  return "/api/v1/inbox/?c=" + std::to_string(client) + "&n=" + std::to_string(seq) +
         "&pad=" + std::string(8000, 'p');
}

// Reads what is in the pipe now, waiting at most the time for the first bytes.
std::string ReadAvailable(int fd, std::chrono::milliseconds wait) {
  std::string all;
  char chunk[64 * 1024];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, static_cast<int>(all.empty() ? wait.count() : 200)) > 0) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
  }
  return all;
}

// A server whose log reader has stopped while clients send requests that log, once the
// requests have filled the log's queue and wait.
class StalledLog : public testing::Test {
 protected:
  static constexpr int kClients = 8;

  void SetUp() override {
    settings_ = db_.appSettings();
    port_ = faults::ListenOnFreePort(settings_);
    child_ = faults::ChildProcess::Server(settings_, faults::ErrorOutput::kPipe);
    ASSERT_TRUE(child_->awaitListening(port_, 60s)) << child_->output();
    const std::string startup = ReadAvailable(child_->stderrPipe(), 1s);
    ASSERT_NE(startup.find("Starting server."), std::string::npos) << startup;
    residentBefore_ = faults::ResidentBytes(child_->pid());
    for (int c = 0; c < kClients; ++c) clients_.emplace_back([this, c] { Client(c); });
    // The queue of 8 MiB holds about a thousand of these lines: well past it, nothing moves.
    int last = -1;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline && total() != last;) {
      last = total();
      std::this_thread::sleep_for(1s);
    }
    ASSERT_EQ(total(), last) << "the requests never waited for the log";
    ASSERT_GT(last, 500);
  }

  void TearDown() override {
    stop_ = true;
    if (child_) child_->kill();
    for (std::thread& t : clients_) t.join();
  }

  // Sends requests on one connection until told to stop, until the server says it closes
  // the connection, or until an exchange fails.
  void Client(int c) {
    HttpConnection connection(port_);
    for (int n = 0; !stop_; ++n) {
      auto answer = connection.SendRaw(test_support::FormatRequest("GET", ListTarget(c, n)))
                        ? connection.ReadResponse()
                        : common::Result<test_support::HttpResponse>(common::Error("send"));
      if (!answer || answer->status != 200) {
        if (!stop_) ++failed_;
        return;
      }
      ++answered_[c];
      const std::string* closing = answer->header("Connection");
      if (closing != nullptr && *closing == "close") {
        ++closed_;
        return;
      }
    }
  }

  int total() const {
    int sum = 0;
    for (const auto& a : answered_) sum += a;
    return sum;
  }

  // Reads the pipe until it stays silent for the time.
  std::string ReadLog(std::chrono::milliseconds silence) {
    std::string log;
    for (std::string more; !(more = ReadAvailable(child_->stderrPipe(), silence)).empty();)
      log += more;
    return log;
  }

  // Every request line of the log is whole, and each client's lines come in order, one for
  // each request answered.
  void ExpectEveryAnsweredRequestsLine(const std::string& log) {
    std::istringstream lines(log);
    std::map<int, int> next;
    std::string line;
    while (std::getline(lines, line)) {
      std::size_t at = line.find(" GET /api/v1/inbox/?c=");
      if (at == std::string::npos) continue;
      int client = -1;
      int seq = -1;
      ASSERT_EQ(std::sscanf(line.c_str() + at, " GET /api/v1/inbox/?c=%d&n=%d", &client, &seq), 2);
      ASSERT_EQ(line.substr(at + 5, ListTarget(client, seq).size()), ListTarget(client, seq))
          << "a line was cut or mixed";
      ASSERT_EQ(seq, next[client]) << "client " << client << " lost or reordered a line";
      ++next[client];
    }
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(next[c], answered_[c]) << "client " << c;
  }

  test_support::TestDatabase db_;
  app::Settings settings_;
  std::uint16_t port_ = 0;
  std::unique_ptr<faults::ChildProcess> child_;
  std::size_t residentBefore_ = 0;
  std::atomic<bool> stop_ = false;
  std::vector<std::atomic<int>> answered_ = std::vector<std::atomic<int>>(kClients);
  std::atomic<int> failed_ = 0;
  std::atomic<int> closed_ = 0;
  std::vector<std::thread> clients_;
};

TEST_F(StalledLog, RequestsWaitForTheReaderWithoutBlockingAnEventLoop) {
  EXPECT_EQ(faults::ThreadsWritingTo(child_->pid(), STDERR_FILENO),
            std::vector<std::string>{"log writer"})
      << "only the log's own thread may wait for the reader";
  // A request that logs nothing is answered meanwhile.
  const test_support::HttpResponse noRoute = test_support::Send(port_, "GET", "/no/such/route");
  EXPECT_EQ(noRoute.status, 404);
  // While the reader stays away, the memory stays put: the queue is full and the requests
  // wait. The bound allows for the queue, the line being written, what the waiting requests
  // hold and a sanitizer's quarantine of freed memory.
  const std::size_t residentStalled = faults::ResidentBytes(child_->pid());
  std::this_thread::sleep_for(2s);
  const std::size_t residentLater = faults::ResidentBytes(child_->pid());
  EXPECT_LT(residentLater, residentStalled + (4u << 20));
  EXPECT_LT(residentLater, residentBefore_ + (160u << 20));

  stop_ = true;
  std::string log = ReadLog(2s);
  for (std::thread& t : clients_) t.join();
  clients_.clear();
  log += ReadAvailable(child_->stderrPipe(), 500ms);
  EXPECT_EQ(failed_, 0);
  ExpectEveryAnsweredRequestsLine(log);
}

// A stop while the reader stays away answers the requests that wait for the log at once, and
// its own lines come after theirs once the reader is back; the process ends cleanly.
TEST_F(StalledLog, AStopAnswersTheWaitingRequestsAndItsLinesComeOnceTheReaderIsBack) {
  ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
  for (int i = 0; i < 40 && closed_ + failed_ < kClients; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(closed_, kClients) << "every waiting request is answered, saying it closes";
  EXPECT_EQ(failed_, 0);
  EXPECT_TRUE(child_->running()) << "gone before its lines were written";
  const std::string log = ReadLog(2s);
  EXPECT_EQ(child_->waitForExit(5s), std::optional<int>(0)) << log.substr(log.size() - 2000);
  for (std::thread& t : clients_) t.join();
  clients_.clear();
  ExpectEveryAnsweredRequestsLine(log);
  const std::size_t stopping = log.find(" Stopping server.\n");
  const std::size_t stopped = log.find(" Server stopped.\n");
  EXPECT_NE(stopping, std::string::npos);
  ASSERT_NE(stopped, std::string::npos) << log.substr(log.size() - 2000);
  EXPECT_LT(stopping, stopped);
  EXPECT_EQ(log.find("Cut off"), std::string::npos);
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log.substr(log.find("Sanitizer"));
}

// A reader that never comes back holds the process only for a bounded time after the stop.
TEST_F(StalledLog, AStopEndsTheProcessWhenTheReaderNeverComesBack) {
  ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
  EXPECT_EQ(child_->waitForExit(app::kStopLimit + app::kLogFlushLimit + 10s),
            std::optional<int>(0));
  for (std::thread& t : clients_) t.join();
  clients_.clear();
  EXPECT_EQ(failed_, 0);
  // What the pipe held is whole lines, and no sanitizer had anything to say.
  const std::string log = ReadLog(500ms);
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log.substr(log.find("Sanitizer"));
}

// Requests whose lines are large (a long unreadable date in the path gives two: the date's and
// the request's) wait for the stalled reader with only their lines and answers, which the
// request budget covers: a small budget makes the later ones wait for it as well. Once the
// reader is back every one is answered, and each request's lines come whole and together.
TEST(StalledLogOfLargeLines, RequestsWaitWithinTheBudgetAndTheirLinesComeTogether) {
  constexpr int kClients = 40;
  test_support::TestDatabase db;
  app::Settings settings = db.appSettings();
  settings.requestBudget = 24u << 20;
  const std::uint16_t port = faults::ListenOnFreePort(settings);
  auto child = faults::ChildProcess::Server(settings, faults::ErrorOutput::kPipe);
  ASSERT_TRUE(child->awaitListening(port, 60s)) << child->output();
  ReadAvailable(child->stderrPipe(), 1s);

  auto date = [](int c) { return "d" + std::to_string(c) + "-" + std::string(200000, 'x'); };
  std::atomic<int> answered = 0;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      HttpConnection connection(port, 120s);
      auto answer =
          connection.SendRaw(test_support::FormatRequest("GET", "/api/v1/journal/entry/" + date(c)))
              ? connection.ReadResponse()
              : common::Result<test_support::HttpResponse>(common::Error("send"));
      // The date names no day: refused, whatever the code.
      if (answer && answer->status >= 400) ++answered;
    });
  }
  // Well past the queue's room: the later requests wait, for the log or for the budget.
  std::this_thread::sleep_for(3s);
  EXPECT_LT(answered, kClients) << "no request waited for the log";
  EXPECT_EQ(test_support::Send(port, "GET", "/no/such/route").status, 404);

  std::string log;
  for (std::string more; !(more = ReadAvailable(child->stderrPipe(), 3s)).empty();) log += more;
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered, kClients);

  std::istringstream lines(log);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  int pairs = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::size_t at = all[i].find(" [ERROR] Could not parse date string d");
    if (at == std::string::npos) continue;
    int c = -1;
    ASSERT_EQ(std::sscanf(all[i].c_str() + at, " [ERROR] Could not parse date string d%d", &c), 1);
    EXPECT_EQ(all[i].substr(at + 37), date(c)) << "a line was cut or mixed";
    ASSERT_LT(i + 1, all.size());
    EXPECT_NE(all[i + 1].find(" GET /api/v1/journal/entry/" + date(c) + " GetJournalEntryForDate "),
              std::string::npos)
        << "the request's own line does not follow its date's";
    ++pairs;
  }
  EXPECT_EQ(pairs, kClients);
}

}  // namespace
