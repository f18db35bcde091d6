/*
 * Holds one tracking category as a plain record, with the table that ties its members to JSON
 * keys.
 */
#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kovoapi {

// A tracking category as kept in the database.
struct TrackingCategory {
  std::string Type;
  std::string Name;
  std::optional<std::vector<std::string>> Items;

  friend bool operator==(const TrackingCategory&, const TrackingCategory&) = default;
};

// Type and name are not marked omit_empty, so empty ones are still written, as "", while an empty
// list is left out.
template <>
inline constexpr auto json_fields<TrackingCategory> = std::tuple{
    JsonField{"type", &TrackingCategory::Type},
    JsonField{"name", &TrackingCategory::Name},
    JsonField{"items", &TrackingCategory::Items, omit_empty},
};

common::Status AssertTrackingCategoryRequired(const TrackingCategory& obj);

}  // namespace kovoapi
