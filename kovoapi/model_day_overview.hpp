#pragma once

#include "kovoapi/json_fields.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kovoapi {

// One date of the overview of days and the kinds of record it has: "journal", "day_plan"
// and "tracking", in that order.
struct DayOverview {
  std::string Date;
  std::optional<std::vector<std::string>> Kinds;

  friend bool operator==(const DayOverview&, const DayOverview&) = default;
};

template <>
inline constexpr auto json_fields<DayOverview> = std::tuple{
    JsonField{"date", &DayOverview::Date},
    JsonField{"kinds", &DayOverview::Kinds},
};

}  // namespace kovoapi
