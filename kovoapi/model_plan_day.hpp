/*
 * Holds a day's plan as a plain record, with the table that ties its members to JSON keys for
 * reading and writing.
 */
#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kovoapi {

// The plan of one calendar date in six lists.
struct PlanDay {
  std::string Date;
  std::optional<std::vector<std::string>> Morning;
  std::optional<std::vector<std::string>> Midday;
  std::optional<std::vector<std::string>> Afternoon;
  std::optional<std::vector<std::string>> Evening;
  std::optional<std::vector<std::string>> Pleasant;
  std::optional<std::vector<std::string>> Reminders;

  // Compares list by list, so an absent Morning differs from one of length 0.
  friend bool operator==(const PlanDay&, const PlanDay&) = default;
};

// Keys are written in this order. Only the date lacks omit_empty, so a plan without entries is
// written as its date alone.
template <>
inline constexpr auto json_fields<PlanDay> = std::tuple{
    JsonField{"date", &PlanDay::Date, required},
    JsonField{"morning", &PlanDay::Morning, omit_empty},
    JsonField{"midday", &PlanDay::Midday, omit_empty},
    JsonField{"afternoon", &PlanDay::Afternoon, omit_empty},
    JsonField{"evening", &PlanDay::Evening, omit_empty},
    JsonField{"pleasant", &PlanDay::Pleasant, omit_empty},
    JsonField{"reminders", &PlanDay::Reminders, omit_empty},
};

common::Status AssertPlanDayRequired(const PlanDay& obj);

}  // namespace kovoapi
