/*
 * Checks the category list by handing it to the shared CheckRequired.
 */
#include "kovoapi/model_tracking_categories.hpp"

#include "kovoapi/helpers.hpp"

namespace kovoapi {

common::Status AssertTrackingCategoriesRequired(const TrackingCategories& obj) {
  return CheckRequired(obj);
}

}  // namespace kovoapi
