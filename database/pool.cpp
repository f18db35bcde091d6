/*
 * Lends connections to coroutines and takes them back when a lease ends. The core decides under
 * the mutex whether to reuse, wait, open or close; the slow work follows once the lock is
 * released. A returned connection or freed slot reaches a waiting Acquire through that waiter's
 * channel.
 */
#include "database/pool.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>
#include <variant>

namespace database {

namespace asio = boost::asio;

// What a waiter is handed: a connection, or none, meaning it may open one itself.
struct Pool::Waiter {
  // Room for one message lets a grant sent before the waiter reaches async_receive stay buffered;
  // without it try_send would fail and the grant be lost.
  explicit Waiter(const asio::any_io_executor& ex) : channel(ex, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code,
                                              std::unique_ptr<Connection>)>
      channel;
};

// A moved-from lease holds null pointers, so a connection goes back once.
Pool::Lease::~Lease() {
  if (pool_ && conn_) pool_->Return(std::move(conn_));
}

std::shared_ptr<Pool> Pool::Make(ConnectionSettings settings, std::shared_ptr<StatementMode> mode) {
  if (!mode) mode = std::make_shared<StatementMode>();
  return std::make_shared<Pool>(Key{}, std::move(settings), std::move(mode));
}

// The core reads the settings_ member because the parameter is already moved from; a poolSize of 0
// gives 64.
Pool::Pool(Key, ConnectionSettings settings, std::shared_ptr<StatementMode> mode)
    : settings_(std::move(settings)),
      mode_(std::move(mode)),
      core_(settings_.poolSize ? settings_.poolSize : kDefaultSize) {}

Pool::Use Pool::use() const {
  std::lock_guard lock(mutex_);
  return Use{core_.open(), core_.idle(), core_.waiting()};
}

std::size_t Pool::open() const {
  std::lock_guard lock(mutex_);
  return core_.open();
}

asio::awaitable<common::Result<Pool::Lease>> Pool::Acquire() {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  Core::Acquired next;
  {
    // The lock must end before any co_await, since the coroutine may resume on another thread.
    std::lock_guard lock(mutex_);
    next = core_.Acquire([&ex] { return std::make_shared<Waiter>(ex); });
  }
  std::unique_ptr<Connection> conn;
  if (auto* reuse = std::get_if<Core::Reuse>(&next)) {
    conn = std::move(reuse->conn);
  } else if (auto* wait = std::get_if<Core::Wait>(&next)) {
    auto [ec, granted] =
        co_await wait->waiter->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    conn = std::move(granted);  // none: a slot to open one in
  }
  if (conn) {
    if (conn->Usable()) co_return Lease(shared_from_this(), std::move(conn));
    // Its slot passes to the connection opened in its place.
    conn.reset();
  }
  auto opened = co_await Connection::Open(settings_, mode_);
  if (!opened) {
    // The failed attempt still holds its slot; giving it up lets the next waiter try.
    FreeSlot();
    co_return opened.error();
  }
  co_return Lease(shared_from_this(), std::move(*opened));
}

std::optional<Pool::Lease> Pool::TryIdle() {
  for (;;) {
    std::optional<std::unique_ptr<Connection>> conn;
    {
      std::lock_guard lock(mutex_);
      conn = core_.TakeIdle();
    }
    if (!conn) return std::nullopt;
    if ((*conn)->Usable()) return Lease(shared_from_this(), std::move(*conn));
    // Drops the dead connection and its slot, then tries the next idle one until none is left.
    conn.reset();
    FreeSlot();
  }
}

bool Pool::Full() const {
  std::lock_guard lock(mutex_);
  return core_.Full();
}

void Pool::Return(std::unique_ptr<Connection> conn) {
  // The socket is read only when the connection is lent again: whatever the server sends
  // in between, a closing among it, is taken in then.
  const bool fit = conn->FitForReuse();
  Core::Returned next;
  {
    std::lock_guard lock(mutex_);
    next = core_.Return(std::move(conn), fit);
  }
  if (auto* hand = std::get_if<Core::Hand>(&next)) {
    hand->waiter->channel.try_send(boost::system::error_code{}, std::move(hand->conn));
  } else if (auto* close = std::get_if<Core::Close>(&next)) {
    // Closing comes first, so a waiter doesn't open its connection while this one still counts at
    // the server.
    close->conn.reset();
    FreeSlot();
  }
}

// Takes the mutex itself, so call it unlocked. The null connection sends the woken Acquire on to
// Open.
void Pool::FreeSlot() {
  std::optional<std::shared_ptr<Waiter>> waiter;
  {
    std::lock_guard lock(mutex_);
    waiter = core_.Freed();
  }
  if (waiter) (*waiter)->channel.try_send(boost::system::error_code{}, nullptr);
}

}  // namespace database
