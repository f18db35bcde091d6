// A mixed load for the rolling-restart test: clients on persistent connections add notes,
// write and read their own journal date and read a day plan, until a stop file appears.
//
//   scale_load PORT CLIENTS STOP_FILE OUT_DIR
//
// Prints "requests N failures M" and the first failures; writes the notes answered 200
// to OUT_DIR/notes and each client's last journal text answered 200 to OUT_DIR/journals
// ("date text" lines). Exits 0 when every request was answered 200.
#include "tests/support/http_client.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::HttpConnection;
using test_support::HttpResponse;

// The load ends by itself if the stop file never comes.
constexpr auto kLongest = std::chrono::seconds(120);

// Shared by all client threads, which take the mutex for every access. Journals are keyed by date,
// so clients with the same date would overwrite each other's entry.
struct Totals {
  std::mutex mutex;
  long requests = 0;
  std::vector<std::string> failures;
  std::vector<std::string> notes;
  std::map<std::string, std::string> journals;
};

// Runs on one thread with a connection of its own; the Totals object is the shared part and must
// outlive it.
class Client {
 public:
  Client(std::uint16_t port, int id, Totals& totals) : port_(port), id_(id), totals_(totals) {
    char date[32];
    // Gives ids 0 to 335 a date each: id 0 is 2031-01-01, id 30 is 2031-02-02 plus one day, that
    // is 2031-02-03, and id 335 is 2031-12-28. Id 336 starts again at the first. Days stop at 28
    // so that each month has them.
    std::snprintf(date, sizeof date, "2031-%02d-%02d", id / 28 % 12 + 1, id % 28 + 1);
    date_ = date;
  }

  // Each round writes the journal before reading it back, and expects the newest acknowledged
  // text. That holds as long as no other client writes the same date. The stop file and the time
  // limit are looked at between rounds, so a round once begun is finished.
  void Run(const std::filesystem::path& stopFile) {
    const auto end = std::chrono::steady_clock::now() + kLongest;
    std::string journal;  // the last text answered 200
    for (int round = 0;
         !std::filesystem::exists(stopFile) && std::chrono::steady_clock::now() < end; ++round) {
      // Client 3 in round 7 sends "c3r7". Tokens do not repeat within a run, and need no JSON
      // escaping.
      const std::string token = "c" + std::to_string(id_) + "r" + std::to_string(round);
      if (Exchange("POST", "/api/v1/inbox/", "{\"item\":\"" + token + "\"}")) Record(token);
      if (Exchange("POST", "/api/v1/journal/entry/",
                   "{\"date\":\"" + date_ + "\",\"journal\":\"" + token + "\"}")) {
        journal = token;
      }
      auto read = Exchange("GET", "/api/v1/journal/entry/" + date_, "");
      // The closing quote is part of the search, so "c3r1" is not found in "c3r12". Nothing is
      // compared until a first write has been answered 200.
      if (read && !journal.empty() &&
          read->body.find("\"journal\":\"" + journal + "\"") == std::string::npos) {
        Fail("GET journal " + date_ + ": not the last write " + journal + ": " + read->body);
      }
      Exchange("GET", "/api/v1/plan/day/entry/" + date_, "");
    }
    std::lock_guard lock(totals_.mutex);
    if (!journal.empty()) totals_.journals[date_] = journal;
  }

 private:
  // Sends one request and gives the reply if it is a 200; anything else is recorded as a failure
  // and gives nullopt. There is no retry. The request is counted before sending, so failed ones
  // are in the total too.
  std::optional<HttpResponse> Exchange(const std::string& method, const std::string& target,
                                       const std::string& body) {
    if (!connection_ || !connection_->connected())
      connection_ = std::make_unique<HttpConnection>(port_);
    {
      std::lock_guard lock(totals_.mutex);
      ++totals_.requests;
    }
    auto sent = connection_->SendRaw(test_support::FormatRequest(method, target, body));
    // A failed send is wrapped as a Result so that one check below handles both send and read
    // errors.
    auto reply = sent ? connection_->ReadResponse() : common::Result<HttpResponse>(sent.error());
    if (!reply) {
      // After an error the stream may stop in the middle of an answer, so the next request starts
      // on a new connection.
      connection_.reset();
      Fail(method + " " + target + ": " + reply.error().text());
      return std::nullopt;
    }
    // The server announces that it will close; dropping the connection now keeps the next request
    // from being sent into it and counted as a failure.
    const std::string* close = reply->header("Connection");
    if (close != nullptr && *close == "close") connection_.reset();
    if (reply->status != 200) {
      Fail(method + " " + target + ": " + std::to_string(reply->status) + " " + reply->body);
      return std::nullopt;
    }
    return *reply;
  }

  void Record(const std::string& note) {
    std::lock_guard lock(totals_.mutex);
    totals_.notes.push_back(note);
  }

  void Fail(const std::string& what) {
    std::lock_guard lock(totals_.mutex);
    totals_.failures.push_back(what);
  }

  const std::uint16_t port_;
  const int id_;
  Totals& totals_;
  std::string date_;
  std::unique_ptr<HttpConnection> connection_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PORT CLIENTS STOP_FILE OUT_DIR\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoul(argv[1]));
  const int clients = std::stoi(argv[2]);
  const std::filesystem::path stopFile = argv[3];
  const std::filesystem::path out = argv[4];
  Totals totals;
  {
    // The jthreads join when this block ends, which is why the totals can be read below without
    // the lock.
    std::vector<std::jthread> threads;
    for (int id = 0; id < clients; ++id) {
      // The id is captured by value because the loop goes on changing it; the other captures
      // outlive the threads.
      threads.emplace_back([&, id] { Client(port, id, totals).Run(stopFile); });
    }
  }
  std::ofstream notes(out / "notes");
  for (const std::string& note : totals.notes) notes << note << '\n';
  std::ofstream journals(out / "journals");
  for (const auto& [date, text] : totals.journals) journals << date << ' ' << text << '\n';
  std::printf("requests %ld failures %zu\n", totals.requests, totals.failures.size());
  for (std::size_t i = 0; i < totals.failures.size() && i < 10; ++i) {
    std::printf("  %s\n", totals.failures[i].c_str());
  }
  return totals.failures.empty() && notes && journals ? 0 : 1;
}
