#pragma once

#include "metrics/readings.hpp"

#include <string>

namespace metrics {

// The readings in Prometheus's text format.
std::string Exposition(const Readings& readings);

}  // namespace metrics
