#pragma once

#include "common/error.hpp"
#include "http/http.hpp"
#include "kovoapi/access_token.hpp"
#include "kovoapi/api.hpp"
#include "service/datastore/dataStore.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Everything the start-up needs; main fixes the built-in values, tests pass their own.
struct Settings {
  std::string dbHost = "localhost";
  std::uint16_t dbPort = 15432;
  std::string dbUser = "kovo";
  std::string dbName = "kovo";
  // None: libpq's own sources apply (PGPASSWORD, the password file).
  std::optional<std::string> dbPassword;
  std::string listenAddress = "0.0.0.0:8080";  // host:port; port 0 picks a free one
  unsigned threads = 0;                        // event-loop threads; 0 = one per usable CPU
  std::size_t poolSize = 0;                    // database connections at most; 0 = the default
  // The bytes of request headers and bodies that all connections may hold together; 0 = a
  // quarter of the memory the process may use (its cgroup's limit, else the physical
  // memory), at most 1 GiB.
  std::size_t requestBudget = 0;
  // None: the API is open to every client. Set: every API request must carry it as a
  // bearer token; a text that AccessToken::Make refuses stops the start.
  std::optional<std::string> apiToken;
  // None: no admin listener. Set: the "host:port" of a second listener, for health,
  // readiness and metrics only; one that is malformed, cannot be bound or takes the API's
  // port stops the start.
  std::optional<std::string> adminAddress;
};

// The running system: store opened and migrated, router behind the CORS filter,
// listener open, event-loop threads serving.
class Server {
 public:
  virtual ~Server() = default;
  // The port the listener is bound to (useful when the settings asked for 0).
  virtual std::uint16_t port() const = 0;
  // The admin listener's port; 0 when there is none.
  virtual std::uint16_t adminPort() const = 0;
  // Blocks until the listener fails (its error) or SIGTERM or SIGINT asks the process to
  // stop (none). From then on another of those signals ends the process at once.
  virtual std::optional<common::Error> wait() = 0;
  // Stops accepting and lets every connection finish the request it serves, closing it
  // after that answer, for up to the time; connections that hold no whole request are
  // closed soon (see kovoapi::Listener::Drain). Gives the requests still being served when
  // the time is up, which are then cut off: the event loops stop (as with stop). From the
  // start of a drain, as from a stop signal, the admin listener answers that it is not ready.
  virtual std::vector<std::string> drain(std::chrono::steady_clock::duration limit) = 0;
  // The connections open now.
  virtual std::size_t connections() const = 0;
  // Stops serving and joins the threads; what is still being served is cut off.
  virtual void stop() = 0;
};

// The mapper, the four services and their controllers (journal, plan, tracking,
// inbox), in the order the router takes them: every route the API serves.
std::vector<std::shared_ptr<kovoapi::Router>> NewControllers(
    std::shared_ptr<service::DataStore> ds);

// Everything between the store and the listener: the controllers, the router over
// them (behind the token when one is given), and the CORS filter in front of it.
kovoapi::Handler NewHandler(std::shared_ptr<service::DataStore> ds,
                            const std::optional<kovoapi::AccessToken>& token = std::nullopt);

// Checks the access token, then runs the start-up sequence up to an open listener
// ("Connected to database.", "Starting server." on the way). An error when the token
// is unfit or the store or the listener cannot be opened; the caller decides to log
// it as fatal.
common::Result<std::unique_ptr<Server>> Start(const Settings& settings);

// How long a stop waits for the requests being served.
inline constexpr std::chrono::seconds kStopLimit{10};
// How long a stopped process waits for its logs to be written out.
inline constexpr std::chrono::seconds kLogFlushLimit{5};

// The process's life: starts (a failure is logged and ends the process with status 1),
// serves until the listener fails (the same) or SIGTERM or SIGINT asks it to stop, then
// drains (see Server::drain) for up to kStopLimit, names the requests it cut off, closes
// its database connections and logs "Server stopped.". Gives the exit status: 0, or 1 when
// requests being served were cut off. Logs not written out within kLogFlushLimit end the
// process at once with that status (see common::FinishLogs).
int Run(const Settings& settings);

}  // namespace app
