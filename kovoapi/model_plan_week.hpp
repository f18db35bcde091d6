#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"
#include "kovoapi/model_plan_week_item.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kovoapi {

// The plan of the week named by a calendar date.
struct PlanWeek {
  std::string Date;
  std::optional<std::vector<PlanWeekItem>> Items;

  friend bool operator==(const PlanWeek&, const PlanWeek&) = default;
};

template <>
inline constexpr auto json_fields<PlanWeek> = std::tuple{
    JsonField{"date", &PlanWeek::Date, required},
    JsonField{"items", &PlanWeek::Items, omit_empty},
};

common::Status AssertPlanWeekRequired(const PlanWeek& obj);

}  // namespace kovoapi
