#pragma once

#include <chrono>

namespace common {

// A point in time. Calendar dates travel as the midnight UTC that starts the day.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

}  // namespace common
