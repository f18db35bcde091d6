// A date that is no calendar date, in a path or in a body, on every route that takes one:
// answered 400 with a JSON text naming it, nothing stored, and one process-log line, the
// date parser's: the record never reaches the conversion that would log its own.
#include "tests/support/http_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/server_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using test_support::HttpResponse;
using test_support::IsJsonText;

// Texts that are not calendar dates, each as a path segment and as its decoded text.
struct BadDate {
  const char* path;
  const char* text;
};

constexpr BadDate kBadDates[] = {
    {"2024-2-5", "2024-2-5"},
    {"2023-02-29", "2023-02-29"},
    {"2024-13-01", "2024-13-01"},
    {"2024-00-10", "2024-00-10"},
    {"2024-04-31", "2024-04-31"},
    {"2024-02-30", "2024-02-30"},
    {"05.02.2024", "05.02.2024"},
    {"2024-02-05T10:00", "2024-02-05T10:00"},
    {"2024-02-05%20", "2024-02-05 "},
    {"%202024-02-05", " 2024-02-05"},
    {"x", "x"},
};

// A route that takes a date: how a request to it holds one.
struct DateRoute {
  const char* name;
  const char* method;
  const char* path;  // a read's date follows it; a write's goes in the body
  std::function<std::string(const std::string& date)> body;  // null for a read
};

// What every record table holds, one row a line, in a fixed order.
constexpr const char* kEverythingQuery =
    "SELECT 'journal ' || t::text FROM journals t UNION ALL "
    "SELECT 'day ' || t::text FROM plan_days t UNION ALL "
    "SELECT 'week ' || t::text FROM plan_weeks t UNION ALL "
    "SELECT 'tracking ' || t::text FROM tracking_items t ORDER BY 1";

class RefusedDateTest : public test_support::ServerTest {
 protected:
  std::string Everything() const {
    std::string out;
    for (const auto& row : db.query(kEverythingQuery)) out += row.at(0).value_or("?") + "\n";
    return out;
  }
};

TEST_F(RefusedDateTest, IsAnswered400StoresNothingAndIsLoggedOnceByTheParser) {
  const DateRoute routes[] = {
      {"journal read", "GET", "/api/v1/journal/entry/", nullptr},
      {"journal write", "POST", "/api/v1/journal/entry/",
       [](const std::string& date) {
         return R"({"journal":"lost","thankful":["lost"],"date":")" + date + "\"}";
       }},
      {"day plan read", "GET", "/api/v1/plan/day/entry/", nullptr},
      {"day plan write", "POST", "/api/v1/plan/day/entry/",
       [](const std::string& date) { return R"({"morning":["lost"],"date":")" + date + "\"}"; }},
      {"week plan read", "GET", "/api/v1/plan/week/entry/", nullptr},
      {"week plan write", "POST", "/api/v1/plan/week/entry/",
       [](const std::string& date) {
         return R"({"items":[{"item":"lost"}],"date":")" + date + "\"}";
       }},
      {"tracking read", "GET", "/api/v1/tracking/entry/", nullptr},
      {"tracking write", "POST", "/api/v1/tracking/entry",
       [](const std::string& date) { return R"({"items":[],"date":")" + date + "\"}"; }},
  };
  // A record of each kind on the epoch, which a date read as zero would reach, and on a day.
  for (const char* date : {"1970-01-01", "2024-02-05"}) {
    const std::string d = date;
    const std::pair<const char*, std::string> writes[] = {
        {"/api/v1/journal/entry/", R"({"journal":"kept","date":")" + d + "\"}"},
        {"/api/v1/plan/day/entry/", R"({"morning":["kept"],"date":")" + d + "\"}"},
        {"/api/v1/plan/week/entry/", R"({"items":[{"item":"kept"}],"date":")" + d + "\"}"},
        {"/api/v1/tracking/entry",
         R"({"items":[{"date":")" + d + R"(","type":"mood","value":"kept"}],"date":")" + d + "\"}"},
    };
    for (const auto& [path, body] : writes) ASSERT_EQ(Call("POST", path, body).status, 200) << path;
  }
  const std::string before = Everything();
  ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 8) << before;

  for (const DateRoute& route : routes) {
    for (const BadDate& bad : kBadDates) {
      SCOPED_TRACE(std::string(route.name) + " of " + bad.path);
      test_support::LogCapture log;
      HttpResponse reply = route.body ? Call(route.method, route.path, route.body(bad.text))
                                      : Call(route.method, std::string(route.path) + bad.path);
      EXPECT_EQ(reply.status, 400);
      EXPECT_TRUE(IsJsonText(reply)) << reply.body;
      EXPECT_NE(reply.body.find(bad.text), std::string::npos) << reply.body;
      std::vector<std::string> errors;
      for (std::string& m : log.messages())
        if (m.starts_with("[ERROR] ")) errors.push_back(std::move(m));
      EXPECT_EQ(errors, std::vector<std::string>{
                            std::string("[ERROR] Could not parse date string ") + bad.text});
      EXPECT_EQ(Everything(), before);
    }
  }
}

}  // namespace
