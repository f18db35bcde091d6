/*
 * Checks the request counters, which each loop keeps for itself and which are summed into a
 * RequestTotals by calling AddTo once per counter. Answers are sorted by route, status class and
 * latency bucket, and requests in flight are counted by scope objects.
 */
#include "http/request_counts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovoapi::RequestCounts;
using kovoapi::RequestTotals;

const std::vector<std::string> kRoutes = {"UiFile", "GetInboxItems"};

// Throws for a name not in the totals, so a missing route fails the test instead of returning a
// dangling reference.
const kovoapi::RouteTotals& Route(const RequestTotals& totals, const std::string& name) {
  for (const kovoapi::RouteTotals& route : totals.routes)
    if (route.route == name) return route;
  throw std::out_of_range(name);
}

// The class is the status's hundreds less one, held within 0 to 4: 204 gives 1, 42 gives 0 and 600
// gives 4. A negative duration falls in the first bucket.
TEST(RequestCounts, CountsEachAnswerUnderItsRouteClassAndBucket) {
  struct Case {
    const char* name;
    const char* route;
    int status;
    std::chrono::nanoseconds took;
    const char* countedAs;
    std::size_t statusClass;  // index: 0 is 1xx
    std::size_t bucket;       // index into kLatencyBounds, or its size for +Inf
  };
  const Case cases[] = {
      {"a route, 2xx, fast", "GetInboxItems", 200, 100us, "GetInboxItems", 1, 0},
      {"on a bound: that bucket (le is inclusive)", "GetInboxItems", 204, 500us, "GetInboxItems", 1,
       0},
      {"just past a bound", "GetInboxItems", 201, 500us + 1ns, "GetInboxItems", 1, 1},
      {"the other route", "UiFile", 304, 3ms, "UiFile", 2, 3},
      {"an unnamed route", "SomethingElse", 404, 20ms, "none", 3, 5},
      {"no route", "", 400, 20s, "none", 3, kovoapi::kLatencyBounds.size()},
      {"a status below 100", "UiFile", 42, 0ns, "UiFile", 0, 0},
      {"a status past 599", "UiFile", 600, 0ns, "UiFile", 4, 0},
      {"a clock that went back", "UiFile", 500, -5ms, "UiFile", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestCounts counts(kRoutes);
    counts.Answered(c.route, c.status, c.took);
    RequestTotals totals;
    counts.AddTo(totals);
    // One entry more than the routes given: "none", which takes answers whose route is empty or
    // unknown.
    ASSERT_EQ(totals.routes.size(), kRoutes.size() + 1);
    for (const kovoapi::RouteTotals& route : totals.routes) {
      const bool counted = route.route == c.countedAs;
      std::uint64_t answers = 0;
      for (std::size_t k = 0; k < kovoapi::kStatusClasses; ++k) {
        // Checks the other cells for zero too, so an answer counted twice or in the wrong place is
        // found.
        EXPECT_EQ(route.answers[k], counted && k == c.statusClass ? 1u : 0u) << route.route;
        answers += route.answers[k];
      }
      for (std::size_t b = 0; b < route.latency.size(); ++b)
        EXPECT_EQ(route.latency[b], counted && b == c.bucket ? 1u : 0u) << route.route << " " << b;
      EXPECT_EQ(answers, counted ? 1u : 0u);
    }
  }
}

TEST(RequestCounts, LoopsAddUpAndRequestsInFlightEndWithTheirScope) {
  RequestCounts first(kRoutes);
  RequestCounts second(kRoutes);
  first.Answered("GetInboxItems", 200, 1ms);
  second.Answered("GetInboxItems", 200, 2ms);
  second.Answered("GetInboxItems", 503, 3ms);
  // Optional, so that this request outlasts the block below and can be ended by reset. Declared
  // after the counters, it is also destroyed before them.
  std::optional<RequestCounts::InFlight> open;
  {
    const RequestCounts::InFlight a(&first);
    open.emplace(&second);
    RequestTotals during;
    first.AddTo(during);
    second.AddTo(during);
    EXPECT_EQ(during.inFlight, 2);
  }
  // The request on first ended with the block, which leaves the one on second.
  RequestTotals totals;
  first.AddTo(totals);
  second.AddTo(totals);
  EXPECT_EQ(totals.inFlight, 1);
  const kovoapi::RouteTotals& inbox = Route(totals, "GetInboxItems");
  EXPECT_EQ(inbox.answers[1], 2u);
  EXPECT_EQ(inbox.answers[4], 1u);
  // 1 ms + 2 ms + 3 ms over both counters; the 503 counts towards the time as well.
  EXPECT_DOUBLE_EQ(inbox.seconds, 0.006);
  open.reset();
  RequestTotals after;
  first.AddTo(after);
  EXPECT_EQ(after.inFlight, 0);
  // Without counts (a connection of no listener's) nothing is counted and nothing fails.
  const RequestCounts::InFlight none(nullptr);
}

}  // namespace
