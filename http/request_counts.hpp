#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovoapi {

// The upper bounds of the request-latency buckets, in seconds; one more bucket takes the rest.
inline constexpr std::array<double, 14> kLatencyBounds = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0, 10.0};
// Answers are counted by the class of their status, 1xx to 5xx.
inline constexpr std::size_t kStatusClasses = 5;
// The route of the answers given without one: unknown paths, redirects to a clean path,
// requests that could not be read and those refused for want of the access token.
inline constexpr std::string_view kNoRoute = "none";

// The answers of one route, summed over the event loops.
struct RouteTotals {
  std::string route;
  std::array<std::uint64_t, kStatusClasses> answers{};  // by status class
  // By latency bucket, each counting only its own (not the Prometheus cumulative form).
  std::array<std::uint64_t, kLatencyBounds.size() + 1> latency{};
  double seconds = 0;  // the latencies summed
};

struct RequestTotals {
  std::vector<RouteTotals> routes;  // the routes named, then kNoRoute
  std::int64_t inFlight = 0;        // requests read in part or whole and not yet answered
};

// The requests of one event loop: only the connections of that loop count here, so counting
// takes no lock and writes no memory that another loop writes. A scrape sums the counts of
// every loop (AddTo).
class RequestCounts {
 public:
  // The routes whose answers are counted apart; any other name counts under kNoRoute.
  explicit RequestCounts(std::span<const std::string> routes);
  RequestCounts(const RequestCounts&) = delete;
  RequestCounts& operator=(const RequestCounts&) = delete;

  // A request from its first bytes until its answer is written or the connection ends.
  class InFlight {
   public:
    explicit InFlight(RequestCounts* counts);
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    RequestCounts* counts_;
  };

  // An answer going out: the route it was given under, its status and how long since the
  // request's first bytes came.
  void Answered(std::string_view route, int status, std::chrono::nanoseconds took);

  // Adds these counts to totals; totals without routes yet are given them.
  void AddTo(RequestTotals& totals) const;

 private:
  // One cache line or more per route, so that loops never write the same line.
  struct alignas(64) Route {
    std::array<std::atomic<std::uint64_t>, kStatusClasses> answers{};
    std::array<std::atomic<std::uint64_t>, kLatencyBounds.size() + 1> latency{};
    std::atomic<std::uint64_t> nanoseconds = 0;
  };

  // Only this loop writes it; the names and the routes' address beside it are only read.
  std::atomic<std::int64_t> inFlight_ = 0;
  std::vector<std::string> names_;
  std::unique_ptr<Route[]> routes_;  // names_.size() + 1, the last for kNoRoute
};

}  // namespace kovoapi
