#include "database/pool.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace database {

namespace asio = boost::asio;

// What a waiter is handed: a connection, or none, meaning it may open one itself.
struct Pool::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : channel(ex, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code,
                                              std::unique_ptr<Connection>)>
      channel;
};

Pool::Lease::~Lease() {
  if (pool_ && conn_) pool_->Return(std::move(conn_));
}

std::shared_ptr<Pool> Pool::Make(ConnectionSettings settings, std::shared_ptr<StatementMode> mode) {
  if (!mode) mode = std::make_shared<StatementMode>();
  return std::make_shared<Pool>(Key{}, std::move(settings), std::move(mode));
}

Pool::Pool(Key, ConnectionSettings settings, std::shared_ptr<StatementMode> mode)
    : settings_(std::move(settings)),
      size_(settings_.poolSize ? settings_.poolSize : kDefaultSize),
      mode_(std::move(mode)) {}

std::size_t Pool::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

asio::awaitable<common::Result<Pool::Lease>> Pool::Acquire() {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  for (;;) {
    std::unique_ptr<Connection> conn;
    std::shared_ptr<Waiter> waiter;
    bool mayOpen = false;
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        conn = std::move(idle_.back());
        idle_.pop_back();
      } else if (open_ < size_) {
        ++open_;
        mayOpen = true;
      } else {
        waiter = std::make_shared<Waiter>(ex);
        waiters_.push_back(waiter);
      }
    }
    if (waiter) {
      auto [ec, granted] =
          co_await waiter->channel.async_receive(asio::as_tuple(asio::use_awaitable));
      conn = std::move(granted);
      mayOpen = !conn;
    }
    if (conn) {
      if (conn->Usable()) co_return Lease(shared_from_this(), std::move(conn));
      // Its slot passes to the connection opened in its place.
      conn.reset();
      mayOpen = true;
    }
    if (mayOpen) {
      auto opened = co_await Connection::Open(settings_, mode_);
      if (!opened) {
        FreeSlot();
        co_return opened.error();
      }
      co_return Lease(shared_from_this(), std::move(*opened));
    }
  }
}

std::optional<Pool::Lease> Pool::TryIdle() {
  for (;;) {
    std::unique_ptr<Connection> conn;
    {
      std::lock_guard lock(mutex_);
      if (idle_.empty()) return std::nullopt;
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
    if (conn->Usable()) return Lease(shared_from_this(), std::move(conn));
    conn.reset();
    FreeSlot();
  }
}

bool Pool::Full() const {
  std::lock_guard lock(mutex_);
  return idle_.empty() && open_ >= size_;
}

void Pool::Return(std::unique_ptr<Connection> conn) {
  // The socket is read only when the connection is lent again: whatever the server sends
  // in between, a closing among it, is taken in then.
  if (!conn->Settled()) {
    conn.reset();
    FreeSlot();
    return;
  }
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      idle_.push_back(std::move(conn));
      return;
    }
    waiter = std::move(waiters_.front());
    waiters_.pop_front();
  }
  waiter->channel.try_send(boost::system::error_code{}, std::move(conn));
}

void Pool::FreeSlot() {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      --open_;
      return;
    }
    waiter = std::move(waiters_.front());
    waiters_.pop_front();
  }
  waiter->channel.try_send(boost::system::error_code{}, nullptr);
}

}  // namespace database
