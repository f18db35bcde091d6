#include "app.hpp"

#include "common/cpu_budget.hpp"
#include "common/event_loop.hpp"
#include "common/memory_trim.hpp"
#include "common/process_log.hpp"
#include "database/pgDatabase.hpp"
#include "kovoapi/api_inbox.hpp"
#include "kovoapi/api_journal.hpp"
#include "kovoapi/api_plan.hpp"
#include "kovoapi/api_tracking.hpp"
#include "kovoapi/cors.hpp"
#include "kovoapi/routers.hpp"
#include "kovoapi/server.hpp"
#include "kovoapi/static_files.hpp"
#include "mapping/mapperImpl.hpp"
#include "service/api_inbox_service.hpp"
#include "service/api_journal_service.hpp"
#include "service/api_plan_service.hpp"
#include "service/api_tracking_service.hpp"
#include "ui_files.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace app {
namespace {

namespace asio = boost::asio;

// One event loop per thread, each connection and its statements on one of them, so
// completions wake the thread that waits for them instead of any thread of one shared
// queue. The threads run them and the listener serves on them.
class RunningServer final : public Server {
 public:
  explicit RunningServer(unsigned threads) {
    if (threads == 0) threads = common::UsableCpus();
    for (unsigned i = 0; i < threads; ++i) {
      loops_.push_back(std::make_unique<Loop>());
      work_.push_back(asio::make_work_guard(*loops_.back()));
      // A timer makes the loop open its reactor now: opening it with the first connection
      // handed to it could fail for want of file descriptors.
      asio::steady_timer opensReactor(*loops_.back());
    }
    trimmer_.emplace(*loops_.front());
    for (const std::unique_ptr<Loop>& loop : loops_)
      threads_.emplace_back([&io = *loop] { common::RunEventLoop(io); });
  }

  ~RunningServer() override {
    stop();
    trimmer_.reset();
    // Work left on one loop may own sockets of another (a pooled database connection):
    // every loop drops its work before any of them is destroyed.
    for (const std::unique_ptr<Loop>& loop : loops_) loop->shutdown();
  }

  asio::io_context& io() { return *loops_.front(); }

  std::vector<asio::io_context*> contexts() {
    std::vector<asio::io_context*> all;
    for (const std::unique_ptr<Loop>& loop : loops_) all.push_back(loop.get());
    return all;
  }

  void serve(std::unique_ptr<kovoapi::Listener> listener) {
    listener_ = std::move(listener);
    accepting_ = asio::co_spawn(io(), listener_->Run(), asio::use_future);
  }

  std::uint16_t port() const override { return listener_ ? listener_->port() : 0; }

  common::Error wait() override { return accepting_.get(); }

  void stop() override {
    if (listener_) listener_->Close();
    work_.clear();
    for (const std::unique_ptr<Loop>& loop : loops_) loop->stop();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
    listener_.reset();
  }

 private:
  // Run by one thread only.
  class Loop : public asio::io_context {
   public:
    Loop() : asio::io_context(1) {}
    using asio::io_context::shutdown;
  };

  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::optional<common::MemoryTrimmer> trimmer_;
  std::unique_ptr<kovoapi::Listener> listener_;
  std::future<common::Error> accepting_;
};

kovoapi::CorsOptions CorsSettings(bool withToken) {
  kovoapi::CorsOptions options;
  options.allowedMethods = {"GET", "POST", "DELETE"};
  options.allowedHeaders = {"Accept", "Accept-Language", "Content-Type", "Content-Language",
                            "Origin"};
  if (withToken) options.allowedHeaders.push_back("Authorization");
  options.allowedOrigins = {"*"};
  return options;
}

}  // namespace

kovoapi::Handler NewHandler(std::shared_ptr<service::DataStore> ds,
                            const std::optional<kovoapi::AccessToken>& token) {
  std::shared_ptr<const mapping::Mapper> mapper = mapping::NewMapperImpl();

  auto journal = kovoapi::NewJournalApiController(service::NewJournalApiService(ds, mapper));
  auto plan = kovoapi::NewPlanApiController(service::NewPlanApiService(ds, mapper));
  auto tracking = kovoapi::NewTrackingApiController(service::NewTrackingApiService(ds, mapper));
  auto inbox = kovoapi::NewInboxApiController(service::NewInboxApiService(ds, mapper));

  kovoapi::Handler router = kovoapi::NewRouter({journal, plan, tracking, inbox}, token);
  return kovoapi::NewCorsFilter(std::move(router), CorsSettings(token.has_value()));
}

common::Result<std::unique_ptr<Server>> Start(const Settings& settings) {
  std::optional<kovoapi::AccessToken> token;
  if (settings.apiToken) {
    common::Result<kovoapi::AccessToken> made = kovoapi::AccessToken::Make(*settings.apiToken);
    if (!made) return common::Error("Cannot use KOVO_API_TOKEN: " + made.error().text());
    token = std::move(*made);
  }
  auto server = std::make_unique<RunningServer>(settings.threads);

  const std::vector<asio::io_context*> loops = server->contexts();
  database::ConnectionSettings connection{settings.dbHost, settings.dbUser, settings.dbPassword,
                                          settings.dbName, settings.dbPort, settings.poolSize};
  common::Result<std::shared_ptr<service::DataStore>> store =
      asio::co_spawn(asio::make_strand(server->io()),
                     database::NewPgDatabase(std::move(connection), {loops.begin(), loops.end()}),
                     asio::use_future)
          .get();
  if (!store) return store.error();
  // The front end's files are served beside the API, in front of the CORS filter: they
  // are the same for every origin and need nothing the API asks of its clients, the
  // access token included.
  kovoapi::Handler handler =
      kovoapi::NewStaticFiles("/ui/", UiFiles(), NewHandler(*store, token), "UiFile");

  common::Log("Starting server.");
  common::Result<std::unique_ptr<kovoapi::Listener>> listener =
      kovoapi::Listener::Open(loops, settings.listenAddress, std::move(handler),
                              kovoapi::NewCorsRefusalHeaders(CorsSettings(token.has_value())));
  if (!listener) return listener.error();
  server->serve(std::move(*listener));
  return std::unique_ptr<Server>(std::move(server));
}

}  // namespace app
