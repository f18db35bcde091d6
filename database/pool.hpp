#pragma once

#include "common/error.hpp"
#include "database/connection.hpp"
#include "database/connection_settings.hpp"
#include "database/pool_core.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace database {

// A bounded pool of connections shared by every thread. A statement that finds all
// connections in use waits, in order of arrival, without holding a thread; idle
// connections stay open, and a broken one is dropped and replaced when next needed. Its
// rules are those of PoolCore; the pool carries out what the core answers.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Enough for 64 concurrent statements, whose commits each wait on the disk, while a
  // server with the default limit of 100 connections keeps room for other clients.
  static constexpr std::size_t kDefaultSize = 64;

  // The connection lent to one statement; it goes back to the pool when the lease ends.
  class Lease {
   public:
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
        : pool_(std::move(pool)), conn_(std::move(conn)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
  };

  // Without a mode the pool's connections share one of their own.
  static std::shared_ptr<Pool> Make(ConnectionSettings settings,
                                    std::shared_ptr<StatementMode> mode = nullptr);

  // Only Make makes pools, so each is owned by a shared_ptr that leases can hold.
  class Key {
    friend class Pool;
    Key() = default;
  };
  Pool(Key, ConnectionSettings settings, std::shared_ptr<StatementMode> mode);

  boost::asio::awaitable<common::Result<Lease>> Acquire();

  // An idle connection fit for use, if there is one, without waiting or opening one.
  std::optional<Lease> TryIdle();

  // Whether Acquire would wait: no connection is idle and none may be opened.
  bool Full() const;

  // Connections open or being opened, lent or idle.
  std::size_t open() const;

  // What a pool holds now: connections open (or being opened), of them idle, and the
  // statements waiting for one.
  struct Use {
    std::size_t open = 0;
    std::size_t idle = 0;
    std::size_t waiting = 0;
  };
  Use use() const;

 private:
  struct Waiter;
  using Core = PoolCore<std::unique_ptr<Connection>, std::shared_ptr<Waiter>>;

  void Return(std::unique_ptr<Connection> conn);
  // A connection slot is free again: a waiter may open a connection in it.
  void FreeSlot();

  const ConnectionSettings settings_;
  const std::shared_ptr<StatementMode> mode_;
  mutable std::mutex mutex_;
  Core core_;  // guarded by mutex_
};

}  // namespace database
