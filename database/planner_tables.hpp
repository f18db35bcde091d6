#pragma once

#include "database/schema.hpp"

#include <vector>

namespace database {

// The seven tables of the planner in their order: journals, plan_days, plan_weeks,
// plan_months, tracking_categories, tracking_items, inboxes.
const std::vector<const TableLayout*>& PlannerTables();

}  // namespace database
