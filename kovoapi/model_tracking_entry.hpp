#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"
#include "kovoapi/model_tracking_item.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kovoapi {

// The tracked values of one day. Items is always written: absent as null, empty as [].
struct TrackingEntry {
  std::string Date;
  std::optional<std::vector<TrackingItem>> Items;

  friend bool operator==(const TrackingEntry&, const TrackingEntry&) = default;
};

template <>
inline constexpr auto json_fields<TrackingEntry> = std::tuple{
    JsonField{"date", &TrackingEntry::Date, required},
    JsonField{"items", &TrackingEntry::Items, required},
};

common::Status AssertTrackingEntryRequired(const TrackingEntry& obj);

// The first type that an earlier item of the entry has too, or null: a day keeps one value
// per type, and a write cannot tell which of two is meant.
const std::string* RepeatedType(const TrackingEntry& entry);

}  // namespace kovoapi
