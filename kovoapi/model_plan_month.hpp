#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kovoapi {

// The plan of the month named by a calendar date.
struct PlanMonth {
  std::string Date;
  std::optional<std::vector<std::string>> Items;

  friend bool operator==(const PlanMonth&, const PlanMonth&) = default;
};

template <>
inline constexpr auto json_fields<PlanMonth> = std::tuple{
    JsonField{"date", &PlanMonth::Date, required},
    JsonField{"items", &PlanMonth::Items, omit_empty},
};

common::Status AssertPlanMonthRequired(const PlanMonth& obj);

}  // namespace kovoapi
