/*
 * Checks one tracking category by handing it to the shared CheckRequired.
 */
#include "kovoapi/model_tracking_category.hpp"

#include "kovoapi/helpers.hpp"

namespace kovoapi {

common::Status AssertTrackingCategoryRequired(const TrackingCategory& obj) {
  return CheckRequired(obj);
}

}  // namespace kovoapi
