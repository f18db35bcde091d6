// The whole request path without a database: the input is what one client
// sends on a connection (any number of pipelined requests), served by the
// listener's session through the CORS filter, the router, the controllers, the
// real services and mapper, and an in-memory store. Checked for every request:
// no handler fails, the status is one the system gives, JSON answers are one
// JSON value and a line feed, answers of the read routes are their record,
// cross-origin answers carry the allowed origin, a refused request changes
// nothing in the store (a write refused for its If-Match included) and a
// successful write changes it once, a 304 or 412 names the current entity tag, and a read of a
// journal entry or a day or week plan gives the record last written for its
// date, whole. Checked for the connection: what the server wrote is a
// sequence of well-formed HTTP answers, one to each request it read, those to
// HEAD without body bytes.
#include "app.hpp"
#include "common/process_log.hpp"
#include "fuzz/normalize.hpp"
#include "fuzz/serve_bytes.hpp"
#include "http/session.hpp"
#include "kovoapi/api.hpp"
#include "kovoapi/json_reader.hpp"
#include "kovoapi/model_day_overview.hpp"
#include "kovoapi/model_tracking_categories.hpp"
#include "tests/support/memory_store.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace http = boost::beast::http;
using kovoapi::Request;
using kovoapi::ResponseWriter;

[[noreturn]] void Fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "%.*s\ndetail: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string Describe(const Request& r, const ResponseWriter& w) {
  return r.method + " " + r.target + " -> " + std::to_string(w.status) + " " + w.body;
}

bool IsJson(const ResponseWriter& w) {
  const std::string* type = w.header("Content-Type");
  return type && *type == "application/json; charset=UTF-8";
}

// The records written with success so far, by their date text, as the client
// sent them: what the reads of those dates must give back.
struct Written {
  std::map<std::string, kovoapi::JournalEntry> journal;
  std::map<std::string, kovoapi::PlanDay> days;
  std::map<std::string, kovoapi::PlanWeek> weeks;
};

// The body of a read route's answer must be its record, read strictly.
template <class T>
T ExpectRecord(const Request& r, const ResponseWriter& w) {
  T value{};
  if (!kovoapi::ReadJson(w.body, value)) Fail("a read answer is not its record", Describe(r, w));
  return value;
}

template <class T>
void Remember(std::map<std::string, T>& written, std::string_view body, const Request& r,
              const ResponseWriter& w) {
  T record{};
  if (!kovoapi::ReadJson(body, record)) Fail("an unreadable body was stored", Describe(r, w));
  written.insert_or_assign(record.Date, std::move(record));
}

// Each dated record of an archive imported, as if written alone.
void RememberArchive(Written& written, std::string_view body, const Request& r,
                     const ResponseWriter& w) {
  kovoapi::Archive archive;
  if (!kovoapi::ReadJson(body, archive)) Fail("an unreadable archive was stored", Describe(r, w));
  const auto each = [](auto& into, auto& list) {
    if (list)
      for (auto& record : *list) into.insert_or_assign(record.Date, std::move(record));
  };
  each(written.journal, archive.Journal);
  each(written.days, archive.DayPlans);
  each(written.weeks, archive.WeekPlans);
}

// A date never written reads as the record holding the date alone.
template <class T>
void ExpectWritten(const std::map<std::string, T>& written, const Request& r,
                   const ResponseWriter& w) {
  const T answered = ExpectRecord<T>(r, w);
  const std::string date(r.var("date"));
  T expected{};
  if (auto found = written.find(date); found != written.end()) {
    expected = found->second;
    fuzz::Normalize(expected);
  } else {
    expected.Date = date;
  }
  if (!(answered == expected)) Fail("a read did not give what was written last", Describe(r, w));
}

void CheckWrite(Written& written, std::string_view body, const Request& r,
                const ResponseWriter& w) {
  if (r.method != "POST" || w.status != 200) return;
  if (r.path == "/api/v1/journal/entry/")
    Remember(written.journal, body, r, w);
  else if (r.path == "/api/v1/plan/day/entry/")
    Remember(written.days, body, r, w);
  else if (r.path == "/api/v1/plan/week/entry/")
    Remember(written.weeks, body, r, w);
  else if (r.path == "/api/v1/import")
    RememberArchive(written, body, r, w);
}

void CheckReadAnswer(const Written& written, const Request& r, const ResponseWriter& w) {
  if (r.method != "GET" || w.status != 200) return;
  const std::string_view path = r.path;
  if (path.starts_with("/api/v1/journal/entry/"))
    ExpectWritten(written.journal, r, w);
  else if (path.starts_with("/api/v1/plan/day/entry/"))
    ExpectWritten(written.days, r, w);
  else if (path.starts_with("/api/v1/plan/week/entry/"))
    ExpectWritten(written.weeks, r, w);
  else if (path.starts_with("/api/v1/tracking/entry/"))
    (void)ExpectRecord<kovoapi::TrackingEntry>(r, w);
  else if (path == "/api/v1/tracking/categories")
    (void)ExpectRecord<kovoapi::TrackingCategories>(r, w);
  else if (path == "/api/v1/inbox/")
    (void)ExpectRecord<std::optional<std::vector<kovoapi::InboxItem>>>(r, w);
  else if (path == "/api/v1/days")
    (void)ExpectRecord<std::optional<std::vector<kovoapi::DayOverview>>>(r, w);
  else if (path == "/api/v1/export" && IsJson(w))
    (void)ExpectRecord<kovoapi::Archive>(r, w);
  else if (path == "/api/v1/export" && !w.body.starts_with("# Planner\n\n"))
    Fail("a Markdown export without its title", Describe(r, w));
  else if (path != "/api/v1/export")
    Fail("a GET answered 200 by no read route", Describe(r, w));
}

// body: the request's body as sent (the handler frees the request's own once read).
void CheckAnswer(Written& written, std::string_view body, const Request& r, const ResponseWriter& w,
                 std::size_t commitsBefore, std::size_t commitsAfter) {
  static constexpr int kStatuses[] = {200, 301, 304, 308, 400, 403, 404,
                                      405, 409, 412, 422, 500, 501};
  if (std::find(std::begin(kStatuses), std::end(kStatuses), w.status) == std::end(kStatuses))
    Fail("an unexpected status", Describe(r, w));
  // Both answers are about the record as it is, and name it.
  if ((w.status == 304 || w.status == 412) && w.header("ETag") == nullptr)
    Fail("a conditional request refused without the current entity tag", Describe(r, w));
  if (IsJson(w)) {
    if (!w.body.ends_with('\n')) Fail("a JSON answer without its line feed", Describe(r, w));
    boost::system::error_code ec;
    boost::json::parse(std::string_view(w.body).substr(0, w.body.size() - 1), ec);
    if (ec) Fail("a JSON answer that is not one JSON value", Describe(r, w));
  }
  CheckReadAnswer(written, r, w);
  CheckWrite(written, body, r, w);
  // An empty Origin counts as none, as in the filter.
  if (const std::string* origin = r.header("Origin");
      r.method != "OPTIONS" && origin && !origin->empty()) {
    const std::string* allowed = w.header("Access-Control-Allow-Origin");
    if (!allowed || *allowed != "*")
      Fail("a cross-origin answer without its origin", Describe(r, w));
  }
  const std::size_t commits = commitsAfter - commitsBefore;
  if (w.status >= 300 && w.status < 500 && commits != 0)
    Fail("a refused request changed the store", Describe(r, w));
  if (r.method == "GET" && commits != 0) Fail("a read changed the store", Describe(r, w));
  if (w.status == 200 && (r.method == "POST" || r.method == "DELETE") && commits != 1)
    Fail("a write answered 200 without being stored once", Describe(r, w));
}

// The answer with its body whole in one text, as the client reads it.
ResponseWriter AsSent(const ResponseWriter& w) {
  ResponseWriter whole = w;
  for (const std::string& piece : w.pieces.pieces()) whole.body += piece;
  whole.pieces.clear();
  return whole;
}

boost::asio::awaitable<void> Checked(std::shared_ptr<const kovoapi::Handler> inner,
                                     std::shared_ptr<const test_support::MemoryStore> store,
                                     std::shared_ptr<Written> written, Request& r,
                                     ResponseWriter& w) {
  const std::size_t before = store->commits();
  const std::string body = r.body;
  co_await (*inner)(r, w);
  // A streamed answer is checked whole; the session then sends it as one body.
  if (w.stream && r.method != "HEAD") {
    for (kovoapi::StreamStep step = kovoapi::StreamStep::kMore;
         step == kovoapi::StreamStep::kMore;) {
      kovoapi::BodyPieces part;
      step = co_await w.stream(part);
      if (step == kovoapi::StreamStep::kCut) Fail("a streamed answer was cut off", Describe(r, w));
      w.pieces.Append(std::move(part));
    }
    w.stream = nullptr;
  }
  CheckAnswer(*written, body, r, AsSent(w), before, store->commits());
}

// The wiring of the process around a fresh store, so that inputs do not depend on each other.
kovoapi::Handler Wire(const std::shared_ptr<test_support::MemoryStore>& store) {
  store->SetTrackingCategories({
      {"Mood", "mood", R"(["good","fine","bad"])"},
      {"Sleep", "sleep", ""},
  });
  auto inner = std::make_shared<const kovoapi::Handler>(app::NewHandler(store));
  std::shared_ptr<const test_support::MemoryStore> observed = store;
  auto written = std::make_shared<Written>();
  return [inner, observed, written](Request& r, ResponseWriter& w) {
    return Checked(inner, observed, written, r, w);
  };
}

// The methods of the requests in what the client sent, in order, read as the session reads
// them; a request that cannot be read ends the connection, and counts when its method was read.
std::vector<std::string> RequestMethods(std::string_view sent) {
  std::vector<std::string> methods;
  while (!sent.empty()) {
    kovoapi::Request request;
    kovoapi::session::RequestParser parser(request);
    parser.eager(true);
    boost::system::error_code ec;
    while (!parser.is_done() && !ec) {
      const std::size_t used = parser.put(boost::asio::buffer(sent.data(), sent.size()), ec);
      sent.remove_prefix(used);
      if (ec == http::error::need_more) ec = {};
      // Nothing more is coming: the client has closed.
      if (!ec && used == 0) parser.put_eof(ec);
    }
    methods.push_back(parser.request().method);
    if (ec) break;
  }
  return methods;
}

// What the server wrote must read as complete HTTP answers, one after another, each final
// one answering the next request; the answer to a HEAD ends at its header, which still
// gives the length of the body a GET would get.
void CheckWire(std::string_view sent, std::string_view written) {
  const std::vector<std::string> methods = RequestMethods(sent);
  std::size_t answered = 0;
  while (!written.empty()) {
    if (answered == methods.size()) Fail("the server wrote an answer to no request", written);
    const bool toHead = methods[answered] == "HEAD";
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(boost::none);
    if (toHead) parser.skip(true);
    std::size_t used = 0;
    while (!parser.is_done()) {
      boost::system::error_code ec;
      const std::size_t n =
          parser.put(boost::asio::buffer(written.data() + used, written.size() - used), ec);
      used += n;
      if (ec == http::error::need_more && n == 0) {
        parser.put_eof(ec);
        if (ec) Fail("the server wrote a truncated answer", written);
        break;
      }
      if (ec && ec != http::error::need_more) Fail("the server wrote malformed HTTP", written);
    }
    written.remove_prefix(used);
    const unsigned status = parser.get().result_int();
    if (status / 100 == 1) continue;
    if (toHead && status != 204 && status != 304 && !parser.content_length())
      Fail("an answer to HEAD without its Content-Length", written);
    ++answered;
  }
}

// A log line's message: what follows its stamp, a date and a time each followed by a blank.
std::string_view Message(std::string_view line) {
  for (int blanks = 0; blanks < 2 && !line.empty(); line.remove_prefix(1))
    if (line.front() == ' ') ++blanks;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The request log and the mapper's date lines are dropped; the session's lines
  // about a failed handler or connection mean an exception escaped a handler.
  // Told by how the message begins: a line about a date or a request holds the client's
  // text, which may hold those words too.
  common::SetLogSink([](std::string_view line) {
    const std::string_view message = Message(line);
    if ((message.starts_with("Closed the connection of ") &&
         message.find(": the handler failed") != std::string_view::npos) ||
        message.starts_with("A connection failed"))
      Fail("a handler failed", line);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto store = std::make_shared<test_support::MemoryStore>();
  const kovoapi::Handler handler = Wire(store);
  const std::string written =
      fuzz::ServeBytes(std::string_view(reinterpret_cast<const char*>(data), size), handler);
  CheckWire(std::string_view(reinterpret_cast<const char*>(data), size), written);
  return 0;
}
