#pragma once

#include "database/schema.hpp"
#include "database/statements.hpp"

#include <vector>

namespace database {

// The seven tables of the planner in their order: journals, plan_days, plan_weeks,
// plan_months, tracking_categories, tracking_items, inboxes.
const std::vector<const TableLayout*>& PlannerTables();

// What search looks through, in the order of its hits of one date: journals, plan_days,
// plan_weeks, tracking_items, and the notes (inboxes), which come after every dated hit.
const std::vector<SearchedTable>& SearchedTables();

}  // namespace database
