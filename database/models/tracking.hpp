#pragma once

#include "common/time.hpp"
#include "database/models/table.hpp"

#include <string>

namespace models {

// A tracking category, kept in the database by hand; one row of tracking_categories.
struct TrackingCategory {
  std::string Name;
  std::string Type;
  JsonDocument Items;

  friend bool operator==(const TrackingCategory&, const TrackingCategory&) = default;
};

// One tracked value of a day (Date is midnight UTC of the day); one row of tracking_items.
struct TrackingItem {
  common::TimePoint Date{};
  std::string Type;
  std::string Value;

  friend bool operator==(const TrackingItem&, const TrackingItem&) = default;
};

template <>
inline constexpr auto table<TrackingCategory> =
    Table{"TrackingCategory", std::tuple{
                                  Column{"Name", &TrackingCategory::Name, ColumnType::Text, true},
                                  Column{"Type", &TrackingCategory::Type, ColumnType::Text},
                                  Column{"Items", &TrackingCategory::Items, ColumnType::Jsonb},
                              }};

template <>
inline constexpr auto table<TrackingItem> =
    Table{"TrackingItem", std::tuple{
                              Column{"Date", &TrackingItem::Date, ColumnType::Timestamptz, true},
                              Column{"Type", &TrackingItem::Type, ColumnType::Text, true},
                              Column{"Value", &TrackingItem::Value, ColumnType::Text},
                          }};

}  // namespace models
