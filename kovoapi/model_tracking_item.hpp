/*
 * Holds one tracked value as three texts, with the table that ties them to JSON keys.
 */
#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"

#include <string>

namespace kovoapi {

// One tracked value of a day.
struct TrackingItem {
  std::string Date;
  std::string Type;
  std::string Value;

  friend bool operator==(const TrackingItem&, const TrackingItem&) = default;
};

// None of the three is marked omit_empty, so an empty text is written as "" and its key stays.
template <>
inline constexpr auto json_fields<TrackingItem> = std::tuple{
    JsonField{"date", &TrackingItem::Date, required},
    JsonField{"type", &TrackingItem::Type, required},
    JsonField{"value", &TrackingItem::Value, required},
};

common::Status AssertTrackingItemRequired(const TrackingItem& obj);

}  // namespace kovoapi
