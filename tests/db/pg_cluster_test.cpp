/*
 * Tests the helpers that other database tests stand on: throwaway databases in a shared cluster,
 * and a private cluster that can be stopped and started. Each test creates its own database or
 * cluster as a local object, so its lifetime is the scope it is declared in. Statements run
 * through exec and query, which throw on failure, or through tryQuery, which returns the error for
 * the test to inspect.
 */
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

namespace test_support {
namespace {

struct QueryCase {
  const char* name;
  std::string sql;
  Params params;
  Rows expected;

  // GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
  friend void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }
};

class TestDatabaseQuery : public testing::TestWithParam<QueryCase> {};

TEST_P(TestDatabaseQuery, GivesTextCells) {
  TestDatabase db;
  db.exec("CREATE TABLE notes (id int PRIMARY KEY, body text, tags jsonb)");
  db.exec("INSERT INTO notes VALUES (1, 'one', '[\"a\"]'), (2, NULL, NULL), (3, 'it''s', '{}')");
  EXPECT_EQ(db.query(GetParam().sql, GetParam().params), GetParam().expected);
}

// The names become part of the test names, so they may hold only letters and digits. NullParameter
// needs IS NOT DISTINCT FROM, as "= NULL" matches no row and would count 0. The script case has no
// parameters because PostgreSQL refuses several statements in one parameterised query.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestDatabaseQuery,
    testing::Values(
        QueryCase{"AllRows",
                  "SELECT id, body FROM notes ORDER BY id",
                  {},
                  {{"1", "one"}, {"2", std::nullopt}, {"3", "it's"}}},
        QueryCase{"TextParameter", "SELECT id FROM notes WHERE body = $1", {"it's"}, {{"3"}}},
        QueryCase{"NullParameter",
                  "SELECT count(*) FROM notes WHERE body IS NOT DISTINCT FROM $1",
                  {std::nullopt},
                  {{"1"}}},
        QueryCase{"JsonbAsStored", "SELECT tags FROM notes WHERE id = $1", {"1"}, {{"[\"a\"]"}}},
        QueryCase{"NoRows", "SELECT id FROM notes WHERE id > $1", {"9"}, {}},
        QueryCase{"ScriptGivesLastResult",
                  "UPDATE notes SET body = 'x'; SELECT count(*) FROM notes",
                  {},
                  {{"3"}}}),
    [](const testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

TEST(TestDatabase, FailingStatementFailsTheTest) {
  TestDatabase db;
  EXPECT_THROW(db.exec("SELECT * FROM missing_table"), std::runtime_error);
  common::Result<Rows> rows = db.tryQuery("SELECT * FROM missing_table");
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().text().find("missing_table"), std::string::npos);
}

TEST(TestDatabase, EachIsItsOwnAndIsDroppedWhenGone) {
  TestDatabase keeper;
  // Declared outside the block so that the name outlives the database it belongs to.
  std::string name;
  {
    TestDatabase other;
    name = other.name();
    EXPECT_NE(name, keeper.name());
    other.exec("CREATE TABLE only_here (x int)");
    EXPECT_FALSE(keeper.tryQuery("SELECT * FROM only_here"));
    // pg_database is shared by the whole cluster, so keeper can see the other database there
    // although it cannot see its tables.
    EXPECT_EQ(keeper.query("SELECT count(*) FROM pg_database WHERE datname = $1", {name}),
              Rows{{"1"}});
  }
  EXPECT_EQ(keeper.query("SELECT count(*) FROM pg_database WHERE datname = $1", {name}),
            Rows{{"0"}});
}

TEST(TestDatabase, SettingsReachTheDatabase) {
  TestDatabase db;
  const database::ConnectionSettings settings = db.settings();
  const app::Settings appSettings = db.appSettings();
  EXPECT_EQ(settings.database, db.name());
  EXPECT_TRUE(settings.password.has_value());
  EXPECT_EQ(appSettings.dbName, db.name());
  EXPECT_EQ(appSettings.dbPort, settings.port);
  EXPECT_EQ(appSettings.dbPassword, settings.password);
  // Port 0 lets the system pick a free port, so servers of several tests can run side by side.
  EXPECT_EQ(appSettings.listenAddress, "127.0.0.1:0");
  EXPECT_EQ(appSettings.threads, 4u);

  ClusterLogin login{settings.host, settings.port, settings.user, *settings.password};
  EXPECT_EQ(login.tryQuery(settings.database, "SELECT current_database()").value(),
            Rows{{db.name()}});
  // A wrong password must be refused; if the cluster let everyone in, the successful login above
  // would prove nothing about the password.
  login.password += "x";
  EXPECT_FALSE(login.tryQuery(settings.database, "SELECT 1"));
}

TEST(PrivateCluster, KeepsDataAndPortAcrossRestart) {
  PrivateCluster cluster;
  cluster.exec("CREATE TABLE kept (x int)");
  cluster.exec("INSERT INTO kept VALUES (7)");
  // Taken before the stop, to compare with the port after the restart.
  const std::uint16_t port = cluster.port();

  cluster.stop();
  // Shows that the server is really down, so the row read at the end has come through a true
  // restart.
  EXPECT_FALSE(cluster.tryQuery("SELECT 1"));
  cluster.start();

  EXPECT_EQ(cluster.port(), port);
  EXPECT_EQ(cluster.settings().port, port);
  EXPECT_EQ(cluster.settings().database, "kovo");
  EXPECT_EQ(cluster.query("SELECT x FROM kept"), Rows{{"7"}});
}

}  // namespace
}  // namespace test_support
