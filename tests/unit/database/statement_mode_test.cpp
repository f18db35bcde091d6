#include "database/statement_mode.hpp"
#include "database/values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using database::StatementFailure;

TEST(StatementFailureTest, TellsWhatAnErrorMeansForTheStatement) {
  struct Case {
    const char* sqlstate;
    StatementFailure failure;
  } cases[] = {
      {"0A000", StatementFailure::kStalePlan},     // cached plan must not change result type
      {"42P05", StatementFailure::kPreparedLost},  // prepared statement already exists
      {"26000", StatementFailure::kPreparedLost},  // prepared statement does not exist
      {"55P03", StatementFailure::kLockTimeout},   // lock not available (lock_timeout)
      {"57014", StatementFailure::kOther},         // canceled (statement_timeout): it ran
      {"23505", StatementFailure::kOther},         // unique violation
      {"42P01", StatementFailure::kOther},         // no such table
      {"", StatementFailure::kOther},              // no state at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(database::ClassifyFailure(c.sqlstate), c.failure) << c.sqlstate;
  }
}

TEST(PreparedNameTest, IsTheSameExactlyForTheSameTextAndTypes) {
  const std::vector<Oid> text = {database::oid::kText};
  const std::vector<Oid> integer = {database::oid::kInt4};
  const std::string name = database::PreparedName("SELECT $1", text);
  EXPECT_EQ(database::PreparedName("SELECT $1", text), name);
  struct Case {
    const char* what;
    std::string sql;
    std::vector<Oid> types;
  } others[] = {
      {"other text", "SELECT $1 ", text},
      {"other type", "SELECT $1", integer},
      {"no types", "SELECT $1", {}},
      {"type moved into the text", std::string("SELECT $1") + char(25), {}},
  };
  for (const Case& c : others) {
    EXPECT_NE(database::PreparedName(c.sql, c.types), name) << c.what;
  }
  // A name the server takes whole: its identifiers are cut at 63 bytes.
  EXPECT_LE(name.size(), 63u);
  EXPECT_EQ(name.rfind("kovo_", 0), 0u);
}

}  // namespace
