#pragma once

#include "common/time.hpp"
#include "database/models/table.hpp"

namespace models {

// The plan of one date in six lists, one row of plan_days.
struct PlanDay {
  common::TimePoint Date{};
  JsonDocument Morning;
  JsonDocument Midday;
  JsonDocument Afternoon;
  JsonDocument Evening;
  JsonDocument Pleasant;
  JsonDocument Reminders;

  friend bool operator==(const PlanDay&, const PlanDay&) = default;
};

// A week plan: its items as one JSON array of objects, one row of plan_weeks.
struct PlanWeek {
  common::TimePoint Date{};
  JsonDocument Items;

  friend bool operator==(const PlanWeek&, const PlanWeek&) = default;
};

// A month plan: its items as one JSON array of texts, one row of plan_months.
struct PlanMonth {
  common::TimePoint Date{};
  JsonDocument Items;

  friend bool operator==(const PlanMonth&, const PlanMonth&) = default;
};

template <>
inline constexpr auto table<PlanDay> =
    Table{"PlanDay", std::tuple{
                         Column{"Date", &PlanDay::Date, ColumnType::Date, true},
                         Column{"Morning", &PlanDay::Morning, ColumnType::Jsonb},
                         Column{"Midday", &PlanDay::Midday, ColumnType::Jsonb},
                         Column{"Afternoon", &PlanDay::Afternoon, ColumnType::Jsonb},
                         Column{"Evening", &PlanDay::Evening, ColumnType::Jsonb},
                         Column{"Pleasant", &PlanDay::Pleasant, ColumnType::Jsonb},
                         Column{"Reminders", &PlanDay::Reminders, ColumnType::Jsonb},
                     }};

template <>
inline constexpr auto table<PlanWeek> =
    Table{"PlanWeek", std::tuple{
                          Column{"Date", &PlanWeek::Date, ColumnType::Date, true},
                          Column{"Items", &PlanWeek::Items, ColumnType::Jsonb},
                      }};

template <>
inline constexpr auto table<PlanMonth> =
    Table{"PlanMonth", std::tuple{
                           Column{"Date", &PlanMonth::Date, ColumnType::Date, true},
                           Column{"Items", &PlanMonth::Items, ColumnType::Jsonb},
                       }};

}  // namespace models
