#include "http/request_counts.hpp"

#include <algorithm>

namespace kovoapi {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The buckets' bounds in nanoseconds, so that placing a latency compares integers.
constexpr std::array<std::int64_t, kLatencyBounds.size()> BoundsInNanoseconds() {
  std::array<std::int64_t, kLatencyBounds.size()> bounds{};
  for (std::size_t i = 0; i < bounds.size(); ++i)
    bounds[i] = static_cast<std::int64_t>(kLatencyBounds[i] * 1e9);
  return bounds;
}
constexpr std::array<std::int64_t, kLatencyBounds.size()> kBounds = BoundsInNanoseconds();

}  // namespace

RequestCounts::RequestCounts(std::span<const std::string> routes)
    : names_(routes.begin(), routes.end()), routes_(std::make_unique<Route[]>(routes.size() + 1)) {}

RequestCounts::InFlight::InFlight(RequestCounts* counts) : counts_(counts) {
  if (counts_ != nullptr) counts_->inFlight_.fetch_add(1, kRelaxed);
}

RequestCounts::InFlight::~InFlight() {
  if (counts_ != nullptr) counts_->inFlight_.fetch_sub(1, kRelaxed);
}

void RequestCounts::Answered(std::string_view route, int status, std::chrono::nanoseconds took) {
  std::size_t index = 0;
  while (index < names_.size() && names_[index] != route) ++index;
  Route& counts = routes_[index];
  const int statusClass = std::clamp(status / 100, 1, static_cast<int>(kStatusClasses)) - 1;
  counts.answers[static_cast<std::size_t>(statusClass)].fetch_add(1, kRelaxed);
  const std::int64_t ns = std::max<std::int64_t>(took.count(), 0);
  const auto bucket = static_cast<std::size_t>(
      std::lower_bound(kBounds.begin(), kBounds.end(), ns) - kBounds.begin());
  counts.latency[bucket].fetch_add(1, kRelaxed);
  counts.nanoseconds.fetch_add(static_cast<std::uint64_t>(ns), kRelaxed);
}

void RequestCounts::AddTo(RequestTotals& totals) const {
  if (totals.routes.empty()) {
    for (const std::string& name : names_) totals.routes.push_back(RouteTotals{name});
    totals.routes.push_back(RouteTotals{std::string(kNoRoute)});
  }
  for (std::size_t r = 0; r <= names_.size() && r < totals.routes.size(); ++r) {
    const Route& counts = routes_[r];
    RouteTotals& sum = totals.routes[r];
    for (std::size_t c = 0; c < kStatusClasses; ++c)
      sum.answers[c] += counts.answers[c].load(kRelaxed);
    for (std::size_t b = 0; b < sum.latency.size(); ++b)
      sum.latency[b] += counts.latency[b].load(kRelaxed);
    sum.seconds += static_cast<double>(counts.nanoseconds.load(kRelaxed)) / 1e9;
  }
  totals.inFlight += inFlight_.load(kRelaxed);
}

}  // namespace kovoapi
