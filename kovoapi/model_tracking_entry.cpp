/*
 * Checks a tracking entry by handing it to the shared CheckRequired.
 */
#include "kovoapi/model_tracking_entry.hpp"

#include "kovoapi/helpers.hpp"

namespace kovoapi {

common::Status AssertTrackingEntryRequired(const TrackingEntry& obj) {
  return CheckRequired(obj);
}

}  // namespace kovoapi
