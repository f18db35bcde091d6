#pragma once

#include "common/time.hpp"

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

// The dated kinds of records a read of several dates takes.
struct DatedKinds {
  bool Journals = true;
  bool DayPlans = true;
  bool WeekPlans = true;
  bool Tracking = true;
};

// Stored records of several dates, each list in date order.
struct DatedRecords {
  std::vector<std::any> Journals;   // models::Journal
  std::vector<std::any> DayPlans;   // models::PlanDay
  std::vector<std::any> WeekPlans;  // models::PlanWeek
  // std::vector<models::TrackingItem>: the values of one date each, in the order of their
  // categories
  std::vector<std::any> Tracking;
};

// Every record an import stores.
struct ImportedRecords {
  DatedRecords Dated;
  std::vector<std::any> Categories;  // models::TrackingCategory
  std::vector<std::any> Notes;       // models::Inbox
};

// A record of an import whose key the store holds already: the kind of record ("journal",
// "day_plan", "week_plan", "tracking" or "inbox") and its date, or a note's number.
struct TakenKey {
  std::string Kind;
  std::optional<common::TimePoint> Date;
  std::int32_t Number = 0;

  friend bool operator==(const TakenKey&, const TakenKey&) = default;
};

}  // namespace service
