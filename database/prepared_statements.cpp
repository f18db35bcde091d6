/*
 * Decides how each statement text goes out on one connection and corrects that record from the
 * server's answers. Plan enters a text before its prepare is answered, and Prepared then confirms
 * the entry or removes it. A lost prepared statement switches the shared mode, after which Plan
 * answers unnamed.
 */
#include "database/prepared_statements.hpp"

#include <algorithm>

namespace database {

PreparedStatements::Use PreparedStatements::Plan(const std::string& sql,
                                                 std::span<const Oid> types) {
  if (mode_->Unnamed()) return {};
  auto found = prepared_.find(std::string_view(sql));
  if (found != prepared_.end()) {
    // The same text with other parameter types would be another statement for the server.
    if (!std::ranges::equal(found->second.types, types)) return {};
    return {Send::kExecute, &found->second.name};
  }
  // Nothing is evicted at the bound: with 256 texts kept, a new one goes out unnamed until an
  // entry is erased. Exactly 64 parameters are still prepared.
  if (prepared_.size() >= kMaxPrepared || types.size() > kMaxPreparedParams) return {};
  found = prepared_
              .emplace(sql, Statement{PreparedName(sql, types),
                                      std::vector<Oid>(types.begin(), types.end())})
              .first;
  return {Send::kPrepare, &found->second.name};
}

PreparedStatements::Then PreparedStatements::Prepared(std::string_view sql,
                                                      std::optional<StatementFailure> failure) {
  if (failure == StatementFailure::kPreparedLost) return Lost();
  auto found = prepared_.find(sql);
  // Lost clears every entry, so a prepare answered after it may find none.
  if (found == prepared_.end()) return Then::kDeliver;
  if (failure)
    prepared_.erase(found);
  else
    found->second.confirmed = true;
  return Then::kDeliver;
}

PreparedStatements::Then PreparedStatements::Executed(std::string_view,
                                                      std::optional<StatementFailure> failure) {
  if (failure == StatementFailure::kPreparedLost) return Lost();
  // The result columns changed since it was prepared (a table altered under "SELECT *"):
  // prepared again, it runs.
  if (failure == StatementFailure::kStalePlan) return Then::kPrepareAgain;
  return Then::kDeliver;
}

// Needed after kPrepareAgain: while the entry stands, Plan answers kExecute and the stale plan
// would be used again.
void PreparedStatements::Forget(std::string_view sql) {
  if (auto found = prepared_.find(sql); found != prepared_.end()) prepared_.erase(found);
}

void PreparedStatements::Unanswered() {
  std::erase_if(prepared_, [](const auto& entry) { return !entry.second.confirmed; });
}

PreparedStatements::Then PreparedStatements::Lost() {
  mode_->UseUnnamed();
  prepared_.clear();
  return Then::kSendUnnamed;
}

}  // namespace database
