/*
 * Sends statements through a runner whose pool holds one connection, then reads the server's own
 * views over that same connection to see what was left prepared there. Send carries one statement
 * and Together a transaction, and both block until the result is in. The fixture's db_ works over
 * a separate connection, so it can alter tables or end backends behind the pool's back. Many tests
 * end by checking that statements_ holds no errors, which shows that whatever recovery took place
 * stayed out of the log.
 */
#include "database/models/tracking.hpp"
#include "database/pool.hpp"
#include "database/runner.hpp"
#include "database/statements.hpp"
#include "tests/db/store_fixture.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace db_tests {
namespace {

using test_support::Rows;

// Statements through a pool of one connection, so that each finds what the ones before
// it left on that connection.
class PreparedStatementTest : public StoreTest {
 protected:
  // The base class is complete by now, so db_ can already give its settings. The store itself is
  // not opened here: a test that needs the store's tables calls open(), which uses other
  // connections than runner_.
  PreparedStatementTest() {
    database::ConnectionSettings settings = db_.settings();
    settings.poolSize = 1;
    runner_ = std::make_unique<database::Runner>(database::Pools(settings, {}));
  }

  // Run returns only when the coroutine has finished, so the references to sql and params, the
  // default empty one included, stay valid for as long as they are used.
  common::Result<database::PgResult> Send(const std::string& sql,
                                          const database::Params& params = {}) {
    return Run(runner_->Run(sql, params, BOOST_CURRENT_LOCATION));
  }

  // The statements, each with its parameters, sent as one transaction.
  using Statements = std::vector<std::pair<std::string, database::Params>>;
  // The batch holds pointers into the caller's list, not copies. They stay valid because Run does
  // not return before the transaction has ended, which also makes a braced list written in the
  // call itself acceptable.
  common::Result<std::vector<database::PgResult>> Together(const Statements& statements) {
    std::vector<database::BatchStatement> batch(statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
      batch[i].sql = &statements[i].first;
      batch[i].params = &statements[i].second;
    }
    return Run(runner_->RunTogether(batch, BOOST_CURRENT_LOCATION));
  }

  // The text of the first cell, from a statement whose first column is text.
  std::string First(const std::string& sql, const database::Params& params = {}) {
    // A failure becomes part of the returned text, so a comparison with the expected value fails
    // and shows the server's message. The cell is copied into a string because the result that
    // holds it ends with this method.
    auto result = Send(sql, params);
    if (!result) return "error: " + result.error().text();
    auto cell = result->cell(0, 0);
    return cell ? std::string(*cell) : "null";
  }

  // Waits until the server has ended every connection of the pool.
  void WaitForNoConnections() {
    // The query leaves out its own backend, since db_ stays connected; the wait is over when no
    // other session is on this database.
    const std::string others =
        "SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()";
    while (db_.query(others, {db_.name()}) != Rows{{"0"}}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // As a member of the derived class it is destroyed before the base's io_, on which its work
  // runs.
  std::unique_ptr<database::Runner> runner_;
};

// libpq keeps its buffers as large as the largest message of the connection: a connection
// that carried a large statement or row is closed after it, one of ordinary ones is kept.
TEST_F(PreparedStatementTest, AConnectionIsKeptUnlessItCarriedALargeMessage) {
  struct Case {
    const char* name;
    std::string sql;
    database::Params params;
    bool kept;
  };
  // 2 << 20 is 2097152 bytes, the same size that the "large row" case has the server produce.
  const std::string big(2u << 20, 'x');
  // The last case returns 30000 rows of 100 bytes, about 3 MB and so more than either large case,
  // yet each row is a small message. It shows that the size of a single message decides, not the
  // total.
  const std::vector<Case> cases = {
      {"small",
       "SELECT length($1::text)::text",
       {{std::string("abc"), database::oid::kText}},
       true},
      {"large parameter", "SELECT length($1::text)::text", {{big, database::oid::kText}}, false},
      {"large row", "SELECT repeat('x', 2097152)", {}, false},
      {"many small rows", "SELECT repeat('x', 100) FROM generate_series(1, 30000)", {}, true},
  };
  const std::string pid = "SELECT pg_backend_pid()::text";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = First(pid);
    ASSERT_TRUE(Send(c.sql, c.params));
    // With one connection in the pool, a changed backend pid can only mean that the old connection
    // was closed and another opened in its place.
    EXPECT_EQ(First(pid) == before, c.kept);
  }
}

TEST_F(PreparedStatementTest, AStatementIsPreparedOnceAndThenOnlyExecuted) {
  const std::string sql = "SELECT $1::text || 'x'";
  for (const char* value : {"a", "b", "c"}) {
    EXPECT_EQ(First(sql, {database::Param{value, database::oid::kText}}), std::string(value) + "x");
  }
  // pg_prepared_statements lists only the session that asks, so this must go through the pool's
  // connection and not through db_. The counting query may be prepared too, but its text differs
  // and is not counted.
  const std::string count =
      "SELECT count(*)::text FROM pg_prepared_statements WHERE statement = $1";
  EXPECT_EQ(First(count, {database::Param{sql, database::oid::kText}}), "1");
  EXPECT_TRUE(statements_.errors().empty());
}

TEST_F(PreparedStatementTest, ATransactionsStatementsArePreparedOnceAndThenOnlyExecuted) {
  const std::string concat = "SELECT $1::text || 'x'";
  const std::string sum = "SELECT ($1::int4 + 1)::text";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string n = std::to_string(round);
    // The same digits are sent once as text and once as int4: round 2 gives "2x" from the first
    // statement and "3" from the second.
    auto results =
        Together({{concat, {{n, database::oid::kText}}}, {sum, {{n, database::oid::kInt4}}}});
    ASSERT_TRUE(results) << results.error().text();
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ((*results)[0].cell(0, 0), n + "x");
    EXPECT_EQ((*results)[1].cell(0, 0), std::to_string(round + 1));
  }
  // Once on the server each, and the plan of each used by every round.
  const std::string kept =
      "SELECT count(*)::text, sum(generic_plans + custom_plans)::text FROM pg_prepared_statements "
      "WHERE statement = $1";
  for (const std::string& sql : {concat, sum}) {
    SCOPED_TRACE(sql);
    auto uses = Send(kept, {database::Param{sql, database::oid::kText}});
    ASSERT_TRUE(uses) << uses.error().text();
    EXPECT_EQ(uses->cell(0, 0), "1");
    // Each execution of a prepared statement uses one plan, generic or custom, so three rounds add
    // up to 3. A statement prepared anew along the way would have started again from zero.
    EXPECT_EQ(uses->cell(0, 1), "3");
  }
  EXPECT_TRUE(statements_.errors().empty());
}

// The transaction whose prepared statement no longer fits its table committed nothing and
// is sent again whole: its write is made once, and its read gives the new columns.
TEST_F(PreparedStatementTest,
       ATableAlteredUnderATransactionsPreparedStatementIsReadWithItsNewColumns) {
  db_.exec("CREATE TABLE altered (a text)");
  db_.exec("INSERT INTO altered VALUES ('one')");
  db_.exec("CREATE TABLE written (n int4)");
  // The write stands before the read that will fail, so a first attempt that had been committed in
  // part would show as an extra row.
  const Statements statements = {{"INSERT INTO written VALUES (1)", {}},
                                 {"SELECT * FROM altered", {}}};
  auto before = Together(statements);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_EQ(PQnfields((*before)[1].get()), 1);
  // The server refuses to run a prepared statement whose result columns have changed. The change
  // comes over db_, so the pool's connection learns of it only when it next executes the
  // statement.
  db_.exec("ALTER TABLE altered ADD COLUMN b text DEFAULT 'two'");
  // The first pass meets the outdated statement, the second the one prepared in its place.
  for (int i = 0; i < 2; ++i) {
    auto after = Together(statements);
    ASSERT_TRUE(after) << after.error().text();
    ASSERT_EQ(PQnfields((*after)[1].get()), 2);
    EXPECT_EQ((*after)[1].cell(0, 1), std::optional<std::string_view>("two"));
  }
  // One transaction before the change and two after it make three rows; a write made twice by the
  // resending would make four.
  EXPECT_EQ(db_.query("SELECT count(*)::text FROM written"), (Rows{{"3"}}));
  EXPECT_TRUE(statements_.errors().empty());
}

// A failure of the transaction's own is delivered as it came: the transaction is not sent
// again (the sequence, which no rollback resets, counts its sendings) and stores nothing.
TEST_F(PreparedStatementTest, ATransactionThatFailsOfItsOwnIsSentOnceAndStoresNothing) {
  db_.exec("CREATE SEQUENCE sent");
  db_.exec("CREATE TABLE written (n int4)");
  struct Case {
    const char* name;
    std::string sql;
    database::Params params;
    std::string error;
  };
  // The division is valid as text and fails only once its parameter is known, while the missing
  // table is already refused when the statement is prepared.
  const std::vector<Case> cases = {
      {"on running",
       "SELECT (1 / $1::int4)::text",
       {{"0", database::oid::kInt4}},
       "division by zero"},
      {"on preparing", "SELECT * FROM no_such_table", {}, "\"no_such_table\" does not exist"},
  };
  // Counts on across both cases, so the four rounds expect 1, 2, 3 and 4. A transaction sent twice
  // would push the sequence ahead of it.
  int sendings = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 2; ++round) {
      const std::size_t errors = statements_.errors().size();
      auto result = Together({{"SELECT nextval('sent')::text", {}},
                              {"INSERT INTO written VALUES (1)", {}},
                              {c.sql, c.params}});
      ASSERT_FALSE(result);
      EXPECT_TRUE(Contains(result.error().text(), c.error));
      EXPECT_EQ(db_.query("SELECT last_value::text FROM sent"),
                (Rows{{std::to_string(++sendings)}}));
      EXPECT_EQ(statements_.errors().size(), errors + 1);
    }
  }
  EXPECT_EQ(db_.query("SELECT count(*)::text FROM written"), (Rows{{"0"}}));
  // The connection serves on.
  EXPECT_EQ(First("SELECT 'ok'::text"), "ok");
}

// pg_typeof without a cast shows the type the parameter was declared with. A statement prepared
// for int4 and reused for the second call would refuse "x", and the third call shows that the text
// version has not taken the place of the first.
TEST_F(PreparedStatementTest, TheSameTextWithOtherParameterTypesGetsThoseTypes) {
  const std::string sql = "SELECT pg_typeof($1)::text";
  EXPECT_EQ(First(sql, {database::Param{"1", database::oid::kInt4}}), "integer");
  EXPECT_EQ(First(sql, {database::Param{"x", database::oid::kText}}), "text");
  EXPECT_EQ(First(sql, {database::Param{"1", database::oid::kInt4}}), "integer");
}

TEST_F(PreparedStatementTest, AFailedPrepareIsTheStatementsErrorEachTime) {
  const std::string sql = "SELECT * FROM no_such_table";
  // The second pass matters: if the failed statement were remembered as prepared, executing it
  // would give a different error from the one about the table.
  for (int i = 0; i < 2; ++i) {
    auto result = Send(sql);
    ASSERT_FALSE(result);
    EXPECT_TRUE(Contains(result.error().text(), "relation \"no_such_table\" does not exist"));
  }
  EXPECT_EQ(statements_.errors().size(), 2u);
  // The connection serves on.
  EXPECT_EQ(First("SELECT 'ok'::text"), "ok");
}

// The same change of columns as for a transaction, met here by a statement sent alone.
TEST_F(PreparedStatementTest, ATableAlteredUnderAPreparedStatementIsReadWithItsNewColumns) {
  db_.exec("CREATE TABLE altered (a text)");
  db_.exec("INSERT INTO altered VALUES ('one')");
  const std::string sql = "SELECT * FROM altered";
  auto before = Send(sql);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_EQ(PQnfields(before->get()), 1);
  db_.exec("ALTER TABLE altered ADD COLUMN b text DEFAULT 'two'");
  for (int i = 0; i < 2; ++i) {
    auto after = Send(sql);
    ASSERT_TRUE(after) << after.error().text();
    ASSERT_EQ(PQnfields(after->get()), 2);
    EXPECT_EQ(after->cell(0, 1), std::optional<std::string_view>("two"));
  }
  EXPECT_TRUE(statements_.errors().empty());
}

TEST_F(PreparedStatementTest, AReplacedConnectionPreparesAgain) {
  const std::string sql = "SELECT 'same'::text";
  EXPECT_EQ(First(sql), "same");
  db_.exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND "
      "pid <> pg_backend_pid()",
      {db_.name()});
  // pg_terminate_backend only signals the backends. Without the wait the next statement could
  // still reach one that is about to end, instead of finding the connection closed.
  WaitForNoConnections();
  EXPECT_EQ(First(sql), "same");
  EXPECT_TRUE(statements_.errors().empty());
}

// Texts of up to 64 parameters are kept prepared; longer ones are sent unprepared each time.
TEST_F(PreparedStatementTest, OnlyStatementsOfAtMost64ParametersArePrepared) {
  // The values on both sides of the limit: 64 is the last count that leaves one prepared
  // statement, 65 the first that leaves none.
  const std::pair<int, const char*> cases[] = {{1, "1"}, {63, "1"}, {64, "1"}, {65, "0"}};
  for (const auto& [count, kept] : cases) {
    SCOPED_TRACE(count);
    std::string sql = "SELECT concat(";
    database::Params params;
    for (int i = 1; i <= count; ++i) {
      // For a count of 3 this gives "$1::text, $2::text, $3::text".
      sql += (i > 1 ? ", $" : "$") + std::to_string(i) + "::text";
      params.push_back({"x", database::oid::kText});
    }
    sql += ")";
    for (int round = 0; round < 2; ++round)
      EXPECT_EQ(First(sql, params), std::string(static_cast<std::size_t>(count), 'x'));
    const std::string prepared =
        "SELECT count(*)::text FROM pg_prepared_statements WHERE statement = $1";
    EXPECT_EQ(First(prepared, {database::Param{sql, database::oid::kText}}), kept);
  }
  EXPECT_TRUE(statements_.errors().empty());
}

// Each count of rows is a statement text of its own: what the connection keeps prepared
// must not grow with the counts clients send.
TEST_F(PreparedStatementTest, WritesOfManyRowsKeepABoundedSetOfPreparedStatements) {
  open();
  // ASSERT_TRUE returns from this lambda only, so after a failed write the test goes on with the
  // next one.
  auto write = [&](std::size_t rows) {
    const std::string sql = database::UpsertSqlOf<models::TrackingItem>(rows);
    database::Params params;
    for (std::size_t i = 0; i < rows; ++i) {
      // Date and types repeat from write to write: a write of 3 rows covers t0 to t2, which a
      // larger write covers as well. Later writes therefore update existing rows, and the table
      // ends with the 3000 of the largest.
      const models::TrackingItem item{common::TimePoint{}, "t" + std::to_string(i), "v"};
      database::AppendUpsertParams(item, false, params);
    }
    auto result = Send(sql, params);
    ASSERT_TRUE(result) << rows << " rows: " << result.error().text();
    EXPECT_EQ(result->affected(), std::to_string(rows));
  };
  const std::size_t counts[] = {1, 3, 50, 3000};
  for (int round = 0; round < 4; ++round) {
    for (std::size_t rows : counts) write(rows);
  }
  // Together with the counts above this makes 120 different row counts, far more than the 32
  // statements allowed to remain below.
  for (std::size_t rows = 4; rows <= 120; ++rows) write(rows);
  const std::string kept =
      "SELECT count(*)::text, coalesce(sum(length(statement)), 0)::text "
      "FROM pg_prepared_statements";
  auto cost = Send(kept);
  ASSERT_TRUE(cost) << cost.error().text();
  const int statements = std::stoi(std::string(cost->cell(0, 0).value_or("0")));
  const int bytes = std::stoi(std::string(cost->cell(0, 1).value_or("0")));
  EXPECT_LE(statements, 32);
  EXPECT_LE(bytes, 16 * 1024);
  EXPECT_EQ(db_.query("SELECT count(*)::text FROM tracking_items"), (Rows{{"3000"}}));
  EXPECT_TRUE(statements_.errors().empty());
}

}  // namespace
}  // namespace db_tests
