#include "app.hpp"

#include "common/cpu_budget.hpp"
#include "common/event_loop.hpp"
#include "common/loop_watchdog.hpp"
#include "common/memory_limit.hpp"
#include "common/memory_trim.hpp"
#include "common/process_log.hpp"
#include "common/service_manager.hpp"
#include "database/pgDatabase.hpp"
#include "database/statement_log.hpp"
#include "http/cors.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "kovoapi/admin_routes.hpp"
#include "kovoapi/api_archive.hpp"
#include "kovoapi/api_days.hpp"
#include "kovoapi/api_inbox.hpp"
#include "kovoapi/api_journal.hpp"
#include "kovoapi/api_plan.hpp"
#include "kovoapi/api_search.hpp"
#include "kovoapi/api_tracking.hpp"
#include "kovoapi/logger.hpp"
#include "kovoapi/routers.hpp"
#include "mapping/mapperImpl.hpp"
#include "metrics/exposition.hpp"
#include "metrics/readings.hpp"
#include "service/api_archive_service.hpp"
#include "service/api_days_service.hpp"
#include "service/api_inbox_service.hpp"
#include "service/api_journal_service.hpp"
#include "service/api_plan_service.hpp"
#include "service/api_search_service.hpp"
#include "service/api_tracking_service.hpp"
#include "ui_files.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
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
    // Requests that wait for room in a log belong to the logs, not to the loops: they end
    // now, while their loops still are.
    std::vector<const asio::execution_context*> loops;
    for (const std::unique_ptr<Loop>& loop : loops_) loops.push_back(loop.get());
    common::DropLogWaitsOn(loops);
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

  // Feeds systemd's watchdog while every loop runs, when the unit sets one.
  void watch(std::optional<std::chrono::microseconds> interval) {
    if (interval) watchdog_.emplace(contexts(), *interval, common::NotifyAlive);
  }

  void serve(std::unique_ptr<kovoapi::Listener> listener,
             std::unique_ptr<kovoapi::Listener> admin) {
    listener_ = std::move(listener);
    admin_ = std::move(admin);
    for (kovoapi::Listener* l : {listener_.get(), admin_.get()}) {
      if (l == nullptr) continue;
      asio::co_spawn(io(), l->Run(),
                     [this](std::exception_ptr, common::Error error) { End(std::move(error)); });
    }
  }

  // Set from the first stop signal or drain on; any thread may read it.
  const std::shared_ptr<const std::atomic<bool>> stopping() const { return stopping_; }

  std::uint16_t port() const override { return listener_ ? listener_->port() : 0; }
  std::uint16_t adminPort() const override { return admin_ ? admin_->port() : 0; }

  std::optional<common::Error> wait() override {
    signals_ = std::make_unique<asio::signal_set>(io(), SIGTERM, SIGINT);
    signals_->async_wait([this](const boost::system::error_code& ec, int) {
      if (ec) return;
      // The default action again, for a second signal.
      boost::system::error_code ignored;
      signals_->clear(ignored);
      stopping_->store(true);
      End(std::nullopt);
    });
    return ended_.get_future().get();
  }

  std::vector<std::string> drain(std::chrono::steady_clock::duration limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    stopping_->store(true);
    if (!listener_) return {};
    listener_->Drain();
    if (listener_->WaitUntilClosed(deadline)) return {};
    // What is left is looked at with the loops stopped: the connections are theirs.
    StopLoops();
    return listener_->RequestsBeingServed();
  }

  std::size_t connections() const override { return listener_ ? listener_->connections() : 0; }

  void stop() override {
    if (listener_) listener_->Close();
    if (admin_) admin_->Close();
    StopLoops();
    watchdog_.reset();
    listener_.reset();
    admin_.reset();
  }

 private:
  // Run by one thread only.
  class Loop : public asio::io_context {
   public:
    Loop() : asio::io_context(1) {}
    using asio::io_context::shutdown;
  };

  void StopLoops() {
    work_.clear();
    for (const std::unique_ptr<Loop>& loop : loops_) loop->stop();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

  // The first of the listener's end and a stop signal.
  void End(std::optional<common::Error> reason) {
    if (!ending_.exchange(true)) ended_.set_value(std::move(reason));
  }

  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::optional<common::MemoryTrimmer> trimmer_;
  std::optional<common::LoopWatchdog> watchdog_;
  std::unique_ptr<kovoapi::Listener> listener_;
  std::unique_ptr<kovoapi::Listener> admin_;
  const std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<asio::signal_set> signals_;
  std::atomic<bool> ending_ = false;
  std::promise<std::optional<common::Error>> ended_;
};

kovoapi::CorsOptions CorsSettings(bool withToken) {
  kovoapi::CorsOptions options;
  options.allowedMethods = {"GET", "POST", "DELETE"};
  options.allowedHeaders = {"Accept",   "Accept-Language", "Content-Type", "Content-Language",
                            "If-Match", "If-None-Match",   "Origin"};
  // A page of another origin reads the entity tag it sends back in If-Match, and the path of
  // the note it added.
  options.exposedHeaders = {"ETag", "Location"};
  if (withToken) options.allowedHeaders.push_back("Authorization");
  options.allowedOrigins = {"*"};
  return options;
}

// The route name of the front end's files.
constexpr const char* kUiFiles = "UiFile";

// The bytes the admin listener's requests may hold together: its answers are small, and a
// client of it has no reason to send large requests.
constexpr std::size_t kAdminRequestBudget = 4u << 20;

// The admin listener on its address, which must not be the API's port; none when unset.
common::Result<std::unique_ptr<kovoapi::Listener>> OpenAdmin(
    const Settings& settings, const std::vector<asio::io_context*>& loops, std::uint16_t apiPort,
    kovoapi::AdminProbes probes) {
  if (!settings.adminAddress) return std::unique_ptr<kovoapi::Listener>();
  const std::string& address = *settings.adminAddress;
  auto refuse = [](const std::string& why) {
    return common::Error("Cannot use KOVO_ADMIN_ADDR: " + why);
  };
  common::Result<std::uint16_t> port = kovoapi::Listener::PortOf(address);
  if (!port) return refuse(port.error().text());
  if (*port == apiPort)
    return refuse("the admin listener must not share the API's port " + std::to_string(apiPort) +
                  ".");
  auto admin = kovoapi::Listener::Open(loops, address, kovoapi::NewAdminRoutes(std::move(probes)),
                                       {}, kAdminRequestBudget);
  if (!admin) return refuse(admin.error().text());
  return std::move(*admin);
}

// The names of the routes the API's handler serves, the front end's files first, under which
// the requests are counted.
std::vector<std::string> RouteNames(const std::shared_ptr<service::DataStore>& ds) {
  std::vector<std::string> names = {kUiFiles};
  for (const std::shared_ptr<kovoapi::Router>& router : NewControllers(ds))
    for (const kovoapi::Route& route : router->Routes()) names.push_back(route.Name);
  return names;
}

// Ends the process with status 1 after the failure's line; the statement log's entries
// of it (why the database could not be opened) are written out first.
[[noreturn]] void Fail(const common::Error& error) {
  database::FlushStatementLog();
  common::Fatal(error.text());
}

// The line that names the requests a stop cut off, the first few of them.
std::string CutOffLine(const std::vector<std::string>& requests) {
  constexpr std::size_t kNamed = 10;
  std::string line = "Cut off after " + std::to_string(kStopLimit.count()) +
                     " s the requests still being served (" + std::to_string(requests.size()) +
                     "): ";
  for (std::size_t i = 0; i < requests.size() && i < kNamed; ++i) {
    if (i > 0) line += ", ";
    line += requests[i];
  }
  if (requests.size() > kNamed)
    line += ", and " + std::to_string(requests.size() - kNamed) + " more";
  line += ".";
  return line;
}

}  // namespace

std::vector<std::shared_ptr<kovoapi::Router>> NewControllers(
    std::shared_ptr<service::DataStore> ds) {
  std::shared_ptr<const mapping::Mapper> mapper = mapping::NewMapperImpl();
  return {
      kovoapi::NewJournalApiController(service::NewJournalApiService(ds, mapper)),
      kovoapi::NewPlanApiController(service::NewPlanApiService(ds, mapper)),
      kovoapi::NewTrackingApiController(service::NewTrackingApiService(ds, mapper)),
      kovoapi::NewInboxApiController(service::NewInboxApiService(ds, mapper)),
      kovoapi::NewDaysApiController(service::NewDaysApiService(ds, mapper)),
      kovoapi::NewSearchApiController(service::NewSearchApiService(ds, mapper)),
      kovoapi::NewArchiveApiController(service::NewArchiveApiService(ds, mapper)),
  };
}

kovoapi::Handler NewHandler(std::shared_ptr<service::DataStore> ds,
                            const std::optional<kovoapi::AccessToken>& token) {
  kovoapi::Handler router = kovoapi::NewRouter(NewControllers(std::move(ds)), token);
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
  // access token included. API tools on other origins load the API's description.
  kovoapi::Handler handler = kovoapi::NewStaticFiles(
      "/ui/", UiFiles(), NewHandler(*store, token),
      [](kovoapi::Handler files) { return kovoapi::Logger(std::move(files), kUiFiles); },
      {"openapi.yaml"});

  common::Log("Starting server.");
  const std::size_t budget =
      settings.requestBudget != 0
          ? settings.requestBudget
          : std::min(common::ProcessMemoryLimit() / 4, kovoapi::kDefaultRequestBudget);
  common::Result<std::unique_ptr<kovoapi::Listener>> listener = kovoapi::Listener::Open(
      loops, settings.listenAddress, std::move(handler),
      kovoapi::NewCorsRefusalHeaders(CorsSettings(token.has_value())), budget,
      kovoapi::kDefaultStallLimit, RouteNames(*store),
      kovoapi::LargeBody{std::string(kovoapi::kImportPath), kovoapi::ImportBodyLimit(budget)});
  if (!listener) return listener.error();
  // The API's listener lives until the loops that run the admin routes have stopped.
  kovoapi::AdminProbes probes{
      [stopping = server->stopping()] { return stopping->load(); },
      [ds = *store] { return ds->MissingTables(); },
      [api = listener->get(), ds = *store] {
        return metrics::Exposition(metrics::Read(*api, *ds));
      },
  };
  common::Result<std::unique_ptr<kovoapi::Listener>> admin =
      OpenAdmin(settings, loops, (*listener)->port(), std::move(probes));
  if (!admin) return admin.error();
  server->serve(std::move(*listener), std::move(*admin));
  server->watch(common::WatchdogInterval());
  return std::unique_ptr<Server>(std::move(server));
}

int Run(const Settings& settings) {
  common::Result<std::unique_ptr<Server>> server = Start(settings);
  if (!server) Fail(server.error());
  // Under systemd (Type=notify), the service is up once the listener is open, and stopping
  // from the first signal on.
  common::NotifyReady();
  if (std::optional<common::Error> failure = (*server)->wait()) Fail(*failure);
  common::NotifyStopping();
  common::Log("Stopping server.");
  // The requests read are answered even while the reader of a log stays away.
  common::StopLogWaits();
  const std::vector<std::string> cutOff = (*server)->drain(kStopLimit);
  if (!cutOff.empty()) common::Log(CutOffLine(cutOff));
  // Joins the threads and closes the database connections.
  server->reset();
  common::Log("Server stopped.");
  const int status = cutOff.empty() ? 0 : 1;
  // A log whose reader is gone would hold the process for good: its threads are left
  // behind, as they are, after a bounded wait.
  if (!common::FinishLogs(std::chrono::steady_clock::now() + kLogFlushLimit)) std::_Exit(status);
  return status;
}

}  // namespace app
