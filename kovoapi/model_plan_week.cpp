/*
 * Checks a week's plan by handing it to the shared CheckRequired.
 */
#include "kovoapi/model_plan_week.hpp"

#include "kovoapi/helpers.hpp"

namespace kovoapi {

common::Status AssertPlanWeekRequired(const PlanWeek& obj) {
  return CheckRequired(obj);
}

}  // namespace kovoapi
