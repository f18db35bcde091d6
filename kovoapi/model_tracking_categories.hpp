/*
 * Wraps the list of tracking categories in a record, so that its JSON form is an object rather
 * than a bare array.
 */
#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"
#include "kovoapi/model_tracking_category.hpp"

#include <optional>
#include <vector>

namespace kovoapi {

// The answer of the category list.
struct TrackingCategories {
  std::optional<std::vector<TrackingCategory>> Categories;

  friend bool operator==(const TrackingCategories&, const TrackingCategories&) = default;
};

// An absent list and one of length 0 are both written as {}.
template <>
inline constexpr auto json_fields<TrackingCategories> = std::tuple{
    JsonField{"categories", &TrackingCategories::Categories, omit_empty},
};

common::Status AssertTrackingCategoriesRequired(const TrackingCategories& obj);

}  // namespace kovoapi
