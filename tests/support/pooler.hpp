#pragma once

#include "app.hpp"
#include "database/pgDatabase.hpp"
#include "tests/support/pg_cluster.hpp"

#include <cstdint>
#include <filesystem>

namespace test_support {

// A pgbouncer of the test's own in transaction mode, configured from the deployed
// configuration, in front of the shared test cluster; every database of the cluster is
// reached through it under its own name. Stopped and removed when the object goes.
// Construction throws, which fails the test, when it does not start.
class Pooler {
 public:
  // serverConnections: how many database connections it shares among its clients.
  explicit Pooler(int serverConnections = 4);
  ~Pooler();
  Pooler(const Pooler&) = delete;
  Pooler& operator=(const Pooler&) = delete;

  std::uint16_t port() const { return port_; }
  // The database's settings with the pooler in place of the cluster.
  database::ConnectionSettings settings(const TestDatabase& db) const;
  app::Settings appSettings(const TestDatabase& db) const;

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
