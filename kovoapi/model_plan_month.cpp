/*
 * Checks a month's plan by handing it to the shared CheckRequired.
 */
#include "kovoapi/model_plan_month.hpp"

#include "kovoapi/helpers.hpp"

namespace kovoapi {

common::Status AssertPlanMonthRequired(const PlanMonth& obj) {
  return CheckRequired(obj);
}

}  // namespace kovoapi
