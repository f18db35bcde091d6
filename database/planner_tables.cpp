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

}  // namespace database
