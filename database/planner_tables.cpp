/*
 * Fixes which table layouts the planner covers and which of them search looks through. Both lists
 * are built once, on first call, even if threads race, and callers share them by const reference
 * for the life of the program.
 */
#include "database/planner_tables.hpp"

#include "database/models/inbox.hpp"
#include "database/models/journal.hpp"
#include "database/models/plan.hpp"
#include "database/models/tracking.hpp"

namespace database {

const std::vector<const TableLayout*>& PlannerTables() {
  static const std::vector<const TableLayout*> tables = {
      &Layout<models::Journal>(),
      &Layout<models::PlanDay>(),
      &Layout<models::PlanWeek>(),
      &Layout<models::PlanMonth>(),
      &Layout<models::TrackingCategory>(),
      &Layout<models::TrackingItem>(),
      &Layout<models::Inbox>(),
  };
  return tables;
}

// PlanMonth and TrackingCategory have no entry, so a layout added to PlannerTables stays
// unsearched until listed here.
const std::vector<SearchedTable>& SearchedTables() {
  static const std::vector<SearchedTable> tables = {
      {&Layout<models::Journal>(), "journal", ""},
      {&Layout<models::PlanDay>(), "day_plan", ""},
      {&Layout<models::PlanWeek>(), "week_plan", ""},
      {&Layout<models::TrackingItem>(), "tracking", "type"},
      {&Layout<models::Inbox>(), "inbox", ""},
  };
  return tables;
}

}  // namespace database
