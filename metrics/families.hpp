#pragma once

#include "metrics/readings.hpp"

#include <prometheus/metric_family.h>

#include <vector>

namespace metrics {

// The readings as Prometheus metric families, every name prefixed "kovo_", in base units
// (seconds, bytes), counters ending in "_total", and labels of a few values each: the route
// name and status class of a request, never its path.
std::vector<prometheus::MetricFamily> Families(const Readings& readings);

}  // namespace metrics
