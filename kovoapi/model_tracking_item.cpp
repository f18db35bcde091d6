/*
 * Checks one tracked value by handing it to the shared CheckRequired.
 */
#include "kovoapi/model_tracking_item.hpp"

#include "kovoapi/helpers.hpp"

namespace kovoapi {

common::Status AssertTrackingItemRequired(const TrackingItem& obj) {
  return CheckRequired(obj);
}

}  // namespace kovoapi
