/*
 * Runs scripts of events against the record a connection keeps of its prepared statements, and
 * checks what it says to do after each. A case is a list of steps, each with the expected answer
 * in words; Apply passes a step to the object under test and turns the result into such a word.
 * Every case gets two connections that share one mode, so a loss seen by one can be checked on the
 * other. State carries over from step to step, which makes their order part of each case.
 */
#include "database/prepared_statements.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using database::PreparedStatements;
using database::StatementFailure;

constexpr Oid kText = 25;
constexpr Oid kInt4 = 23;

enum class Event { kPlan, kPrepared, kExecuted, kForget, kUnanswered };

// An event on one of two connections that share a statement mode, as a store's do.
struct Step {
  Event event;
  std::string sql;
  std::vector<Oid> types;
  std::optional<StatementFailure> failure;  // of the answer told
  std::string answer;
  // Index into the pair of connections made for each case, so it must be 0 or 1.
  int conn = 0;
};

// The default types fit a text with one text parameter. A statement without parameters must pass
// {}, because the types count along with the text, both for the name and for whether a kept
// statement can be used.
Step Plan(std::string sql, std::string answer, std::vector<Oid> types = {kText}, int conn = 0) {
  return {Event::kPlan, std::move(sql), std::move(types), std::nullopt, std::move(answer), conn};
}
Step Prepared(std::string sql, std::optional<StatementFailure> failure, std::string answer,
              int conn = 0) {
  return {Event::kPrepared, std::move(sql), {}, failure, std::move(answer), conn};
}
Step Executed(std::string sql, std::optional<StatementFailure> failure, std::string answer,
              int conn = 0) {
  return {Event::kExecuted, std::move(sql), {}, failure, std::move(answer), conn};
}
// The expected answer is empty because Forget gives nothing to compare; its effect shows in the
// next Plan of the same text.
Step Forget(std::string sql) {
  return {Event::kForget, std::move(sql), {}, std::nullopt, "", 0};
}
Step Unanswered() {
  return {Event::kUnanswered, "", {}, std::nullopt, "", 0};
}

std::string Words(PreparedStatements::Then then) {
  switch (then) {
    case PreparedStatements::Then::kDeliver:
      return "deliver";
    case PreparedStatements::Then::kSendUnnamed:
      return "send unnamed";
    case PreparedStatements::Then::kPrepareAgain:
      return "prepare again";
  }
  // Reached only by a value outside the enum; no step expects this word, so such a step fails.
  return "?";
}

// What the statements answer to the step's event, in words; a name other than the one
// every connection and process gives the text and types is an answer of its own.
std::string Apply(PreparedStatements& statements, const Step& step) {
  switch (step.event) {
    case Event::kPlan: {
      const PreparedStatements::Use use = statements.Plan(step.sql, step.types);
      // Answered before the name is looked at, so an unnamed send passes whatever name the result
      // holds.
      if (use.send == PreparedStatements::Send::kUnnamed) return "unnamed";
      if (!use.name || *use.name != database::PreparedName(step.sql, step.types))
        return "another name";
      return use.send == PreparedStatements::Send::kPrepare ? "prepare" : "execute";
    }
    case Event::kPrepared:
      return Words(statements.Prepared(step.sql, step.failure));
    case Event::kExecuted:
      return Words(statements.Executed(step.sql, step.failure));
    case Event::kForget:
      statements.Forget(step.sql);
      return "";
    case Event::kUnanswered:
      statements.Unanswered();
      return "";
  }
  return "?";
}

// A statement text of this many text parameters.
std::string OfParams(std::size_t count) {
  std::string sql = "SELECT concat(";
  // Parameters count from 1 and the first has no comma before it: a count of 3 gives SELECT
  // concat($1, $2, $3).
  for (std::size_t i = 1; i <= count; ++i) sql += (i > 1 ? ", $" : "$") + std::to_string(i);
  return sql + ")";
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(PreparedStatements, AnswersEachEventByTheirRules) {
  constexpr auto kLost = StatementFailure::kPreparedLost;
  constexpr auto kOther = StatementFailure::kOther;
  const std::string a = "SELECT $1::text";
  const std::string b = "SELECT $1::text || 'b'";
  const std::vector<Oid> bound(database::kMaxPreparedParams, kText);
  const std::vector<Oid> past(database::kMaxPreparedParams + 1, kText);
  // The cases differ in how far a failure reaches. With kOther or kLockTimeout on preparing, only
  // that text is dropped and its next Plan says prepare; on executing, the same failures change
  // nothing. kPreparedLost turns the shared mode, so even b, prepared without trouble on
  // connection 1, goes unnamed from then on. kStalePlan lies between: the answer is to prepare
  // again, but Plan still says execute until Forget has been called for the text. The list is not
  // const because one more case is built and appended below.
  std::vector<Case> cases = {
      {"prepared once, then only executed",
       {Plan(a, "prepare"), Prepared(a, std::nullopt, "deliver"), Plan(a, "execute"),
        Executed(a, std::nullopt, "deliver"), Plan(a, "execute")}},
      {"a text sent again before its prepare is answered is prepared once",
       {Plan(a, "prepare"), Plan(a, "execute"), Prepared(a, std::nullopt, "deliver"),
        Plan(a, "execute")}},
      {"a prepare that failed or did not run is the statement's error, and is tried again",
       {Plan(a, "prepare"), Prepared(a, kOther, "deliver"), Plan(a, "prepare"),
        Prepared(a, StatementFailure::kLockTimeout, "deliver"), Plan(a, "prepare")}},
      {"prepares left unanswered are not kept; those answered are",
       {Plan(a, "prepare"), Prepared(a, std::nullopt, "deliver"), Plan(b, "prepare"), Unanswered(),
        Plan(a, "execute"), Plan(b, "prepare")}},
      {"the same text with other parameter types goes unnamed",
       {Plan(a, "prepare", {kText}), Prepared(a, std::nullopt, "deliver"),
        Plan(a, "unnamed", {kInt4}), Plan(a, "execute", {kText})}},
      {"a statement of as many parameters as the bound is prepared, one more goes unnamed",
       {Plan(OfParams(bound.size()), "prepare", bound),
        Plan(OfParams(past.size()), "unnamed", past),
        Plan(OfParams(past.size()), "unnamed", past)}},
      {"a prepared statement lost on executing makes every connection of the mode send unnamed",
       {Plan(a, "prepare"), Prepared(a, std::nullopt, "deliver"), Plan(b, "prepare", {kText}, 1),
        Prepared(b, std::nullopt, "deliver", 1), Executed(a, kLost, "send unnamed"),
        Plan(a, "unnamed"), Plan(b, "unnamed", {kText}, 1), Plan("SELECT 1", "unnamed", {}, 1)}},
      {"a name the server has already, on preparing, is lost alike",
       {Plan(a, "prepare"), Prepared(a, kLost, "send unnamed"), Plan(a, "unnamed"),
        Plan(b, "unnamed", {kText}, 1)}},
      {"a stale plan is prepared again once the server forgot it",
       {Plan(a, "prepare"), Prepared(a, std::nullopt, "deliver"),
        Executed(a, StatementFailure::kStalePlan, "prepare again"), Plan(a, "execute"), Forget(a),
        Plan(a, "prepare"), Prepared(a, std::nullopt, "deliver"), Plan(a, "execute")}},
      {"an execution's own failure keeps the statement",
       {Plan(a, "prepare"), Prepared(a, std::nullopt, "deliver"), Executed(a, kOther, "deliver"),
        Executed(a, StatementFailure::kLockTimeout, "deliver"), Plan(a, "execute")}},
  };
  // Past the texts a connection keeps, new ones go unnamed; those kept are still executed,
  // and a text forgotten makes room.
  Case full{"texts past the bound go unnamed", {}};
  // Fills connection 0 to its bound with distinct texts, SELECT 0, SELECT 1 and so on, each
  // prepared and answered. The loop follows kMaxPrepared, so the case still ends exactly at the
  // bound if that constant changes.
  for (std::size_t i = 0; i < database::kMaxPrepared; ++i) {
    const std::string sql = "SELECT " + std::to_string(i);
    full.steps.push_back(Plan(sql, "prepare", {}));
    full.steps.push_back(Prepared(sql, std::nullopt, "deliver"));
  }
  full.steps.push_back(Plan(a, "unnamed"));
  full.steps.push_back(Plan("SELECT 0", "execute", {}));
  // Frees a single place. The next new text, a, takes it, and b is then refused although a's
  // prepare has not been answered: a text counts against the bound from its Plan on, not from its
  // answer.
  full.steps.push_back(Forget("SELECT 0"));
  full.steps.push_back(Plan(a, "prepare"));
  full.steps.push_back(Plan(b, "unnamed"));
  cases.push_back(std::move(full));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new mode for each case, because a lost statement switches the mode for all who share it; a
    // common one would make the cases after a loss go unnamed.
    const auto mode = std::make_shared<database::StatementMode>();
    PreparedStatements conns[] = {PreparedStatements(mode), PreparedStatements(mode)};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // A mismatch does not stop the case, and later steps build on the state left by earlier
      // ones, so the first step reported is the one to look at; those after it may only follow
      // from it.
      EXPECT_EQ(Apply(conns[step.conn], step), step.answer) << "step " << i;
    }
  }
}

}  // namespace
