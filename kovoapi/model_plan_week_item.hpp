#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"

#include <cstdint>
#include <string>

namespace kovoapi {

// One item of a week plan with its planned and done counts.
struct PlanWeekItem {
  std::string Item;
  std::int32_t NumTodo = 0;
  std::int32_t NumDone = 0;

  friend bool operator==(const PlanWeekItem&, const PlanWeekItem&) = default;
};

template <>
inline constexpr auto json_fields<PlanWeekItem> = std::tuple{
    JsonField{"item", &PlanWeekItem::Item, required},
    JsonField{"numTodo", &PlanWeekItem::NumTodo, omit_empty},
    JsonField{"numDone", &PlanWeekItem::NumDone, omit_empty},
};

common::Status AssertPlanWeekItemRequired(const PlanWeekItem& obj);

}  // namespace kovoapi
