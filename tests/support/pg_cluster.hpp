#pragma once

#include "app.hpp"
#include "common/error.hpp"
#include "database/pgDatabase.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// One value per statement parameter or result cell, as text; none is SQL NULL.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;
using Params = std::vector<Cell>;

// How a test cluster's superuser reaches it.
struct ClusterLogin {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string user;
  std::string password;

  // Reads the port, user and password files that scripts/test-postgres.sh writes.
  static common::Result<ClusterLogin> FromDirectory(const std::filesystem::path& dir);

  // The system's settings for one database of the cluster, listening on 127.0.0.1 at a
  // free port with four threads.
  app::Settings appSettings(const std::string& database) const;

  // Runs one statement (or, without parameters, a script of several) in the
  // database, over a connection of its own; the rows of the last one as text.
  common::Result<Rows> tryQuery(const std::string& database, const std::string& sql,
                                const Params& params = {}) const;
};

class TestRole;

// A fresh, uniquely named database in the cluster that the test run shares
// (the directory in KOVO_TEST_PG_DIR); it is dropped when the object goes.
// Construction throws, which fails the test, when that cluster is not there.
class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  database::ConnectionSettings settings() const;
  // The database settings, listening on 127.0.0.1 at a free port with four threads.
  app::Settings appSettings() const;
  // The same, logging in as the role.
  app::Settings appSettingsAs(const TestRole& role) const;

  // Throw, failing the test, when the statement fails.
  Rows query(const std::string& sql, const Params& params = {}) const;
  void exec(const std::string& sql, const Params& params = {}) const;
  common::Result<Rows> tryQuery(const std::string& sql, const Params& params = {}) const;

 private:
  ClusterLogin login_;
  std::string name_;
};

// A login role of the shared cluster that owns nothing and holds only what every role
// holds: it may connect to a test database and read the catalog, yet not create tables
// in one that the superuser owns. Dropped when the object goes.
class TestRole {
 public:
  TestRole();
  ~TestRole();
  TestRole(const TestRole&) = delete;
  TestRole& operator=(const TestRole&) = delete;

  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }

 private:
  ClusterLogin login_;
  std::string name_;
  std::string password_;
};

// A cluster of a test's own, for tests that stop and restart the database
// server; its database is "kovo". Removed with its data when the object goes.
class PrivateCluster {
 public:
  // Without a port a free one is chosen; it stays the same across restarts.
  explicit PrivateCluster(std::optional<std::uint16_t> port = std::nullopt);
  ~PrivateCluster();
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  // Stop and start the server; the data stays. Throw when the script fails.
  void stop();
  void start();

  std::uint16_t port() const { return login_.port; }
  const std::string& password() const { return login_.password; }
  database::ConnectionSettings settings() const;
  app::Settings appSettings() const;

  Rows query(const std::string& sql, const Params& params = {}) const;
  void exec(const std::string& sql, const Params& params = {}) const;
  common::Result<Rows> tryQuery(const std::string& sql, const Params& params = {}) const;

 private:
  void runScript(const std::string& command, const std::string& extra = {}) const;

  std::filesystem::path dir_;
  ClusterLogin login_;
};

}  // namespace test_support
