#pragma once

#include "common/error.hpp"
#include "kovoapi/json_fields.hpp"
#include "kovoapi/model_inbox_item.hpp"
#include "kovoapi/model_journal_entry.hpp"
#include "kovoapi/model_plan_day.hpp"
#include "kovoapi/model_plan_week.hpp"
#include "kovoapi/model_tracking_category.hpp"
#include "kovoapi/model_tracking_entry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovoapi {

// The version of the archive's form that this server writes and reads.
inline constexpr std::int32_t kArchiveVersion = 1;

// Every record at once: what an export writes and an import reads. Each element of a list
// is the record as its own read route answers it (a note as the inbox lists it, a category
// as the category list has it); the dated lists are in date order, the notes by number.
struct Archive {
  std::int32_t Version = 0;
  std::optional<std::vector<JournalEntry>> Journal;
  std::optional<std::vector<PlanDay>> DayPlans;
  std::optional<std::vector<PlanWeek>> WeekPlans;
  std::optional<std::vector<TrackingEntry>> Tracking;
  std::optional<std::vector<TrackingCategory>> TrackingCategories;
  std::optional<std::vector<InboxItem>> Inbox;

  friend bool operator==(const Archive&, const Archive&) = default;
};

template <>
inline constexpr auto json_fields<Archive> = std::tuple{
    JsonField{"version", &Archive::Version, required},
    JsonField{"journal", &Archive::Journal},
    JsonField{"day_plans", &Archive::DayPlans},
    JsonField{"week_plans", &Archive::WeekPlans},
    JsonField{"tracking", &Archive::Tracking},
    JsonField{"tracking_categories", &Archive::TrackingCategories},
    JsonField{"inbox", &Archive::Inbox},
};

// Only the version is required: a stored record may hold what its write route refuses (an
// empty tracked value), and an archive must carry it all the same. A date that is missing
// is no calendar date, which the import refuses as such.
common::Status AssertArchiveRequired(const Archive& obj);

// The records of one date, in the order an export hands them out.
struct ArchiveDay {
  std::string Date;
  std::optional<JournalEntry> Journal;
  std::optional<PlanDay> Plan;
  std::optional<TrackingEntry> Tracking;
};

}  // namespace kovoapi
