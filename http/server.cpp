#include "http/server.hpp"

#include "common/process_log.hpp"
#include "http/open_connections.hpp"
#include "http/request_budget.hpp"
#include "http/session.hpp"
#include "http/tcp_transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kovoapi {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using session::kNoThrow;
using session::OnConnectionEnd;
using session::Sentence;
using session::Serving;

constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// How long after the listener begins to drain its connections may still be waiting for a
// request or reading one; then they are closed, so that a client that sends slowly or not at
// all does not hold up the stop. Twice the grace: a request that came within it has as long
// again to come whole.
constexpr auto kUnfinishedGrace = 2 * session::kDrainGrace;

common::Result<tcp::endpoint> ParseAddress(std::string_view address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return common::Error("The listen address " + std::string(address) + " has no port.");
  std::string_view host = address.substr(0, colon);
  std::string_view portText = address.substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || portText.empty())
    return common::Error("The listen address " + std::string(address) + " has no valid port.");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) return tcp::endpoint(asio::ip::address_v4::any(), port);
  if (host == "localhost") return tcp::endpoint(asio::ip::address_v4::loopback(), port);
  error_code parseError;
  asio::ip::address ip = asio::ip::make_address(host, parseError);
  if (parseError)
    return common::Error("The listen address " + std::string(address) + " has no numeric host.");
  return tcp::endpoint(ip, port);
}

}  // namespace

namespace {

asio::awaitable<void> ServeRegistered(ConnectionSocket socket,
                                      std::shared_ptr<const Serving> serving,
                                      std::shared_ptr<OpenConnections> open,
                                      std::shared_ptr<RequestCounts> counts,
                                      std::shared_ptr<common::LogBatch> log,
                                      std::shared_ptr<ExchangeStore> exchanges) {
  OpenConnections::Registration registration = open->Add(socket);
  open->RemoveExpected();
  session::TcpTransport transport(socket);
  co_await session::Serve(transport, std::move(serving), registration.entry(),
                          session::Loop{counts.get(), log.get(), exchanges.get()});
}

bool IsOutOfDescriptors(const error_code& ec) {
  return ec == boost::system::errc::too_many_files_open ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::system::errc::no_buffer_space || ec == boost::system::errc::not_enough_memory;
}

}  // namespace

// Everything the acceptor touches runs on one strand, so Close may come from any thread.
struct Listener::Impl {
  Impl(std::vector<asio::io_context*> loops, bool oneThreadEach, std::string addressText, Serving s,
       std::span<const std::string> routes)
      : contexts(std::move(loops)),
        strand(asio::make_strand(*contexts.front())),
        acceptor(strand),
        retry(strand),
        sweep(strand),
        serving(std::make_shared<const Serving>(std::move(s))),
        address(std::move(addressText)) {
    for (asio::io_context* context : contexts) {
      counts.push_back(std::make_shared<RequestCounts>(routes));
      logs.push_back(oneThreadEach ? common::NewLogBatch(*context) : nullptr);
      exchanges.push_back(oneThreadEach ? std::make_shared<ExchangeStore>() : nullptr);
    }
  }

  const std::vector<asio::io_context*> contexts;
  std::size_t next = 0;  // the context of the next connection; used on the strand only
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  asio::steady_timer sweep;  // while draining: when the unfinished connections are closed
  std::shared_ptr<const Serving> serving;
  std::string address;
  std::uint16_t port = 0;
  std::atomic<bool> closed = false;
  const std::shared_ptr<OpenConnections> open = std::make_shared<OpenConnections>();
  // The requests of each context's connections, in the order of contexts.
  std::vector<std::shared_ptr<RequestCounts>> counts;
  // The batch of each context's request lines, where each is run by one thread; else none.
  std::vector<std::shared_ptr<common::LogBatch>> logs;
  // Likewise the storage of each context's requests answered.
  std::vector<std::shared_ptr<ExchangeStore>> exchanges;

  // The context of the next connection, in turn; on the strand only.
  asio::io_context& NextContext() {
    asio::io_context& target = *contexts[next];
    next = (next + 1) % contexts.size();
    return target;
  }
  // The position of a socket's context among the contexts.
  std::size_t IndexOf(ConnectionSocket& socket) const {
    const asio::io_context* context = &socket.get_executor().get_inner_executor().context();
    return static_cast<std::size_t>(std::find(contexts.begin(), contexts.end(), context) -
                                    contexts.begin());
  }
  void Spawn(ConnectionSocket socket) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // So that an answer can be written without waiting, see TcpTransport::WriteNow.
    socket.non_blocking(true, ignored);
    auto executor = socket.get_executor();
    // Counted until the connection registers itself on its own loop.
    open->AddExpected();
    const std::size_t loop = IndexOf(socket);
    asio::co_spawn(executor,
                   ServeRegistered(std::move(socket), serving, open, counts.at(loop), logs.at(loop),
                                   exchanges.at(loop)),
                   OnConnectionEnd);
  }
};

namespace {

asio::awaitable<common::Error> AcceptLoop(std::shared_ptr<Listener::Impl> impl) {
  bool starved = false;
  while (true) {
    // Each connection runs on a strand of its own: a request may wait for two things at
    // once (the store does), and those handlers must never run at the same time. The
    // contexts take turns, so each connection stays on one event loop and its thread.
    auto [ec, socket] =
        co_await impl->acceptor.async_accept(asio::make_strand(impl->NextContext()), kNoThrow);
    if (!ec) {
      starved = false;
      impl->Spawn(std::move(socket));
      continue;
    }
    if (impl->closed) co_return common::Error("The listener on " + impl->address + " was closed.");
    if (IsOutOfDescriptors(ec)) {
      // Connections that end free descriptors again; until then the backlog holds new ones.
      if (!starved)
        common::Log(Sentence("Accepting on " + impl->address + " failed: " + ec.message() +
                             "; retrying shortly"));
      starved = true;
      impl->retry.expires_after(kAcceptRetry);
      co_await impl->retry.async_wait(kNoThrow);
      continue;
    }
    if (ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
        ec == asio::error::try_again)
      continue;
    co_return common::Error(Sentence("Accepting on " + impl->address + " failed: " + ec.message()));
  }
}

asio::awaitable<common::Error> RunAccepting(std::shared_ptr<Listener::Impl> impl) {
  auto strand = impl->strand;
  co_return co_await asio::co_spawn(strand, AcceptLoop(std::move(impl)), asio::use_awaitable);
}

}  // namespace

common::Result<std::uint16_t> Listener::PortOf(std::string_view address) {
  common::Result<tcp::endpoint> endpoint = ParseAddress(address);
  if (!endpoint) return endpoint.error();
  return endpoint->port();
}

common::Result<std::unique_ptr<Listener>> Listener::Open(
    asio::io_context& io, std::string_view address, Handler handler, RefusalHeaders refusalHeaders,
    std::size_t requestBytes, std::chrono::milliseconds stallLimit,
    std::span<const std::string> routes, LargeBody largeBody) {
  // The loop may be run by several threads.
  return OpenOn(std::vector<asio::io_context*>{&io}, false, address, std::move(handler),
                std::move(refusalHeaders), requestBytes, stallLimit, routes, std::move(largeBody));
}

common::Result<std::unique_ptr<Listener>> Listener::Open(
    std::vector<asio::io_context*> contexts, std::string_view address, Handler handler,
    RefusalHeaders refusalHeaders, std::size_t requestBytes, std::chrono::milliseconds stallLimit,
    std::span<const std::string> routes, LargeBody largeBody) {
  return OpenOn(std::move(contexts), true, address, std::move(handler), std::move(refusalHeaders),
                requestBytes, stallLimit, routes, std::move(largeBody));
}

common::Result<std::unique_ptr<Listener>> Listener::OpenOn(
    std::vector<asio::io_context*> contexts, bool oneThreadEach, std::string_view address,
    Handler handler, RefusalHeaders refusalHeaders, std::size_t requestBytes,
    std::chrono::milliseconds stallLimit, std::span<const std::string> routes,
    LargeBody largeBody) {
  if (contexts.empty()) throw std::invalid_argument("Listener::Open needs an event loop");
  common::Result<tcp::endpoint> endpoint = ParseAddress(address);
  if (!endpoint) return endpoint.error();
  auto impl = std::make_shared<Impl>(
      std::move(contexts), oneThreadEach, std::string(address),
      Serving{std::move(handler), std::move(refusalHeaders),
              std::make_shared<RequestBudget>(requestBytes, session::RequestMost(largeBody),
                                              session::kLane),
              stallLimit, largeBody},
      routes);
  auto fail = [&](const error_code& ec) {
    return common::Error(
        Sentence("Cannot listen on " + std::string(address) + ": " + ec.message()));
  };
  error_code ec;
  impl->acceptor.open(endpoint->protocol(), ec);
  if (ec) return fail(ec);
  impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return fail(ec);
  impl->acceptor.bind(*endpoint, ec);
  if (ec) return fail(ec);
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  tcp::endpoint bound = impl->acceptor.local_endpoint(ec);
  if (ec) return fail(ec);
  impl->port = bound.port();
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

Listener::Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() {
  Close();
}

std::uint16_t Listener::port() const {
  return impl_->port;
}

asio::awaitable<common::Error> Listener::Run() {
  return RunAccepting(impl_);
}

void Listener::Close() {
  if (impl_->closed.exchange(true)) return;
  asio::post(impl_->strand, [impl = impl_] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->retry.cancel();
  });
}

void Listener::Drain() {
  impl_->open->Drain();
  if (impl_->closed.exchange(true)) return;
  // What the backlog holds is waited for as well.
  impl_->open->AddExpected();
  asio::post(impl_->strand, [impl = impl_] {
    // What the kernel has taken in is accepted and served: closing the acceptor would
    // reset those connections, whose clients may have sent their requests.
    error_code ec;
    impl->acceptor.non_blocking(true, ec);
    while (!ec) {
      ConnectionSocket socket(asio::make_strand(impl->NextContext()));
      impl->acceptor.accept(socket, ec);
      if (!ec) impl->Spawn(std::move(socket));
    }
    impl->acceptor.close(ec);
    impl->retry.cancel();
    impl->open->RemoveExpected();
    impl->sweep.expires_after(kUnfinishedGrace);
    impl->sweep.async_wait([weak = std::weak_ptr<Impl>(impl)](const error_code& waited) {
      if (const std::shared_ptr<Impl> impl = weak.lock(); impl && !waited)
        impl->open->CloseUnfinished();
    });
  });
}

bool Listener::WaitUntilClosed(std::chrono::steady_clock::time_point deadline) {
  return impl_->open->WaitUntilNone(deadline);
}

std::size_t Listener::connections() const {
  return impl_->open->size();
}

std::vector<std::string> Listener::RequestsBeingServed() const {
  return impl_->open->RequestsBeingServed();
}

ListenerStats Listener::stats() const {
  ListenerStats stats;
  for (const std::shared_ptr<RequestCounts>& counts : impl_->counts) counts->AddTo(stats.requests);
  stats.connections = impl_->open->size();
  stats.budgetLimit = impl_->serving->budget->limit();
  stats.budgetHeld = impl_->serving->budget->used();
  stats.budgetWaiting = impl_->serving->budget->waiting();
  return stats;
}

}  // namespace kovoapi
