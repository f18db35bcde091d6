#pragma once

#include "tests/support/pg_cluster.hpp"

#include <libpq-fe.h>

#include <memory>
#include <string>

namespace test_support {

// A transaction of the test's own on a connection of its own to the database that holds
// a lock (taken by a statement such as "LOCK TABLE t IN ACCESS EXCLUSIVE MODE") until
// released or gone, so that the statements of others that need it wait. Fails the test when
// the lock cannot be taken.
class LockHolder {
 public:
  LockHolder(const TestDatabase& db, const std::string& lock);
  ~LockHolder() = default;
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Ends the transaction, and with it the lock.
  void Release();

 private:
  struct Finish {
    void operator()(PGconn* c) const { PQfinish(c); }
  };
  std::unique_ptr<PGconn, Finish> conn_;
};

}  // namespace test_support
