#include "database/connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

namespace database {

namespace asio = boost::asio;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Notices of the server (and libpq's own, such as a message that came while idle) would
// otherwise go to standard error as raw lines and break the process log's format.
void IgnoreNotice(void*, const PGresult*) {}

struct Watched {
  std::unique_ptr<asio::generic::stream_protocol::socket> socket;
  ino_t inode = 0;
};

// The socket's identity: libpq may close its socket and open another with the same number.
ino_t InodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// The event loop watches a duplicate of libpq's socket: the duplicate keeps its number
// until it is closed here, so taking it out of the loop never touches a descriptor that
// libpq has closed and someone else has since opened.
common::Result<Watched> Watch(const asio::any_io_executor& ex, int fd) {
  int domain = 0;
  socklen_t len = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) {
    return common::Error("could not inspect the database socket");
  }
  int copy = ::dup(fd);
  if (copy < 0) return common::Error("could not watch the database socket");
  Watched w;
  w.inode = InodeOf(fd);
  w.socket = std::make_unique<asio::generic::stream_protocol::socket>(ex);
  boost::system::error_code ec;
  w.socket->assign(asio::generic::stream_protocol(domain, 0), copy, ec);
  if (ec) {
    ::close(copy);
    return common::Error("could not watch the database socket: " + ec.message());
  }
  return w;
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// The short timer catches a writable edge that came before the wait was queued: the
// event loop reports readiness by edges only.
asio::awaitable<void> WaitWritable(PgSocket& socket) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer retry(socket.get_executor(), std::chrono::milliseconds(20));
  co_await (socket.async_wait(asio::socket_base::wait_write, kTuple) || retry.async_wait(kTuple));
}

asio::awaitable<common::Result<Connected>> Connect(const ConnectionSettings& settings) {
  auto ex = co_await asio::this_coro::executor;
  const std::string port = std::to_string(settings.port);
  const std::string sslmode = "disable";
  std::vector<const char*> keys;
  std::vector<const char*> values;
  auto add = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    keys.push_back(key);
    values.push_back(value.c_str());
  };
  add("host", settings.host);
  add("user", settings.user);
  if (settings.password) add("password", *settings.password);
  add("dbname", settings.database);
  if (settings.port != 0) add("port", port);
  add("sslmode", sslmode);
  keys.push_back(nullptr);
  values.push_back(nullptr);

  PgConn conn(PQconnectStartParams(keys.data(), values.data(), 0));
  if (!conn) co_return common::Error("out of memory");
  PQsetNoticeReceiver(conn.get(), IgnoreNotice, nullptr);
  Watched watched;
  // libpq asks to be polled first as if the socket had become writable.
  PostgresPollingStatusType state =
      PQstatus(conn.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) co_return common::Error(OneLine(PQerrorMessage(conn.get())));
    int fd = PQsocket(conn.get());
    if (fd < 0) co_return common::Error(OneLine(PQerrorMessage(conn.get())));
    // The socket changes when libpq moves on to the next address of the host.
    if (!watched.socket || InodeOf(fd) != watched.inode) {
      watched = {};
      auto w = Watch(ex, fd);
      if (!w) co_return w.error();
      watched = std::move(*w);
    }
    if (state == PGRES_POLLING_READING) {
      char byte = 0;
      co_await watched.socket->async_receive(asio::buffer(&byte, 1),
                                             asio::socket_base::message_peek, kTuple);
    } else {
      co_await WaitWritable(*watched.socket);
    }
    state = PQconnectPoll(conn.get());
  }
  if (PQsetnonblocking(conn.get(), 1) != 0) {
    co_return common::Error(OneLine(PQerrorMessage(conn.get())));
  }
  if (!watched.socket || InodeOf(PQsocket(conn.get())) != watched.inode) {
    watched = {};
    auto w = Watch(ex, PQsocket(conn.get()));
    if (!w) co_return w.error();
    watched = std::move(*w);
  }
  co_return Connected{std::move(conn), std::move(watched.socket)};
}

}  // namespace database
