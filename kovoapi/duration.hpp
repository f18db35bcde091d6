#pragma once

#include <chrono>
#include <string>

namespace kovoapi {

// An elapsed time in the request log's notation: whole nanoseconds written as
// "0s", "850ns", "687.2µs", "1.534ms", "1.02s", "1m2.5s" or "1h0m0s". Decimals
// are cut, not rounded, and trailing zeros are dropped.
std::string FormatDuration(std::chrono::nanoseconds elapsed);

}  // namespace kovoapi
