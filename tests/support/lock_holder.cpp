/*
 * Opens a connection of its own, begins a transaction and runs the lock statement in it, so the
 * lock lasts until Release commits or the connection closes.
 */
#include "tests/support/lock_holder.hpp"

#include <gtest/gtest.h>

namespace test_support {
namespace {

// Accepts only statements that return no rows; a SELECT would give PGRES_TUPLES_OK and fail the
// test.
void Exec(PGconn* conn, const std::string& sql) {
  PGresult* result = PQexec(conn, sql.c_str());
  EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(conn);
  PQclear(result);
}

}  // namespace

LockHolder::LockHolder(const TestDatabase& db, const std::string& lock) {
  const database::ConnectionSettings login = db.settings();
  const std::string port = std::to_string(login.port);
  const std::string password = login.password.value_or("");
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {login.host.c_str(), port.c_str(),           login.user.c_str(),
                          password.c_str(),   login.database.c_str(), nullptr};
  conn_.reset(PQconnectdbParams(keys, values, 0));
  EXPECT_EQ(PQstatus(conn_.get()), CONNECTION_OK) << PQerrorMessage(conn_.get());
  // PostgreSQL holds a lock until its transaction ends, so BEGIN must come first.
  Exec(conn_.get(), "BEGIN");
  Exec(conn_.get(), lock);
}

void LockHolder::Release() {
  if (conn_) Exec(conn_.get(), "COMMIT");
}

}  // namespace test_support
