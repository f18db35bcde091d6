#pragma once

#include "common/time.hpp"

namespace service {

// Which kinds of record a date holds something in.
struct DayKinds {
  common::TimePoint Date{};
  bool Journal = false;
  bool PlanDay = false;
  bool Tracking = false;

  friend bool operator==(const DayKinds&, const DayKinds&) = default;
};

}  // namespace service
