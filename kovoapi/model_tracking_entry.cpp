/*
 * Checks an entry's required fields and finds types tracked twice.
 */
#include "kovoapi/model_tracking_entry.hpp"

#include "kovoapi/helpers.hpp"

#include <string_view>
#include <unordered_set>

namespace kovoapi {

common::Status AssertTrackingEntryRequired(const TrackingEntry& obj) {
  return CheckRequired(obj);
}

const std::string* RepeatedType(const TrackingEntry& entry) {
  if (!entry.Items) return nullptr;
  // The views point into the entry's own strings, as does the result, so the entry must outlive
  // it.
  std::unordered_set<std::string_view> seen;
  for (const TrackingItem& item : *entry.Items)
    if (!seen.insert(item.Type).second) return &item.Type;
  return nullptr;
}

}  // namespace kovoapi
