/*
 * Checks one week item by handing it to the shared CheckRequired.
 */
#include "kovoapi/model_plan_week_item.hpp"

#include "kovoapi/helpers.hpp"

namespace kovoapi {

common::Status AssertPlanWeekItemRequired(const PlanWeekItem& obj) {
  return CheckRequired(obj);
}

}  // namespace kovoapi
