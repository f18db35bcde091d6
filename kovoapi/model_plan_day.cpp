/*
 * Checks a day's plan by handing it to the shared CheckRequired.
 */
#include "kovoapi/model_plan_day.hpp"

#include "kovoapi/helpers.hpp"

namespace kovoapi {

common::Status AssertPlanDayRequired(const PlanDay& obj) {
  return CheckRequired(obj);
}

}  // namespace kovoapi
