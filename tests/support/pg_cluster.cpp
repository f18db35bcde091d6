/*
 * Gives tests real PostgreSQL databases: a fresh database or role in the cluster shared by the
 * run, or a whole cluster started for one test through a shell script. Each path begins with a
 * login read from small files in the cluster's directory, and statements then go through
 * ClusterLogin::tryQuery, which opens a connection per call, so no session state carries over. The
 * try forms return errors as values, while query and exec turn them into exceptions through
 * OrThrow. Constructors create and throw on failure; destructors remove and only print, since they
 * must not throw.
 */
#include "tests/support/pg_cluster.hpp"

#include <libpq-fe.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace {

// The two literals join at compile time, so the build must define KOVO_SOURCE_DIR as a quoted
// string.
const char* const kScript = KOVO_SOURCE_DIR "/scripts/test-postgres.sh";

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// libpq ends its messages with a line feed, which would break up the error texts built here: "boom
// \n" becomes "boom".
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Gives the first line without its line feed. An empty file is an error, as getline extracts
// nothing, but a file holding just a line feed gives an empty string.
common::Result<std::string> ReadLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) {
    return common::Error("Cannot read " + file.string() + ".");
  }
  return {boost::system::in_place_value, std::move(line)};
}

// Zero-padded to 16 hex digits, which with the terminator fill the 17 bytes: 255 gives
// "00000000000000ff". As only 0-9 and a-f occur, the text can stand inside SQL quotes without
// escaping.
std::string RandomSuffix() {
  std::random_device device;
  std::uniform_int_distribution<std::uint64_t> digits;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digits(device)));
  return text;
}

database::ConnectionSettings Settings(const ClusterLogin& login, const std::string& database) {
  database::ConnectionSettings settings;
  settings.host = login.host;
  settings.port = login.port;
  settings.user = login.user;
  settings.password = login.password;
  settings.database = database;
  return settings;
}

Rows OrThrow(common::Result<Rows> rows) {
  if (!rows) throw std::runtime_error(rows.error().text());
  return std::move(*rows);
}

// The login of the cluster that the test run shares; throws when it is not there.
ClusterLogin SharedCluster() {
  const char* dir = std::getenv("KOVO_TEST_PG_DIR");
  // A variable set to nothing counts as unset.
  if (dir == nullptr || *dir == '\0') {
    throw std::runtime_error(
        "KOVO_TEST_PG_DIR is not set: run the database tests through ctest, which starts the "
        "test PostgreSQL (or run scripts/test-postgres.sh start DIR and set it to DIR).");
  }
  common::Result<ClusterLogin> login = ClusterLogin::FromDirectory(dir);
  if (!login) {
    throw std::runtime_error("No test PostgreSQL in " + std::string(dir) + ": " +
                             login.error().text());
  }
  return std::move(*login);
}

// Wraps the name without escaping, so it must hold no double quote; the callers pass a fixed
// prefix and hex digits.
std::string QuotedIdentifier(const std::string& name) {
  return "\"" + name + "\"";
}

// Stops the cluster and removes its data and its directory; reports, never throws.
void RemoveCluster(const std::filesystem::path& dir) {
  const std::string command = "bash '" + std::string(kScript) + "' stop '" + dir.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "Could not remove the private PostgreSQL in %s.\n", dir.c_str());
  }
  // The error_code overload reports failure without throwing. This runs in a destructor and in a
  // catch block, where an exception would end the program or hide the first error.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

// Stops at the first file that cannot be read and returns its error. The host is not read and
// keeps its default.
common::Result<ClusterLogin> ClusterLogin::FromDirectory(const std::filesystem::path& dir) {
  common::Result<std::string> port = ReadLine(dir / "port");
  if (!port) return port.error();
  common::Result<std::string> user = ReadLine(dir / "user");
  if (!user) return user.error();
  common::Result<std::string> password = ReadLine(dir / "password");
  if (!password) return password.error();
  ClusterLogin login;
  login.port = static_cast<std::uint16_t>(std::stoul(*port));
  login.user = *user;
  login.password = *password;
  return login;
}

app::Settings ClusterLogin::appSettings(const std::string& database) const {
  app::Settings settings;
  settings.dbHost = host;
  settings.dbPort = port;
  settings.dbUser = user;
  settings.dbPassword = password;
  settings.dbName = database;
  settings.listenAddress = "127.0.0.1:0";
  settings.threads = 4;
  return settings;
}

common::Result<Rows> ClusterLogin::tryQuery(const std::string& database, const std::string& sql,
                                            const Params& params) const {
  const std::string portText = std::to_string(port);
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
  const char* values[] = {host.c_str(),     portText.c_str(), user.c_str(),
                          password.c_str(), database.c_str(), "10",
                          nullptr};
  // The two arrays pair up by index and both end in a null pointer. The final 0 makes libpq take
  // dbname as a plain name, not as a connection string to expand.
  Connection conn(PQconnectdbParams(keys, values, 0), &PQfinish);
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    return common::Error("Cannot connect to " + database + ": " +
                         Trimmed(conn ? PQerrorMessage(conn.get()) : "out of memory"));
  }
  Result result(nullptr, &PQclear);
  // PQexec accepts several statements in one text, PQexecParams just one. PQexec runs such a text
  // as a single transaction unless it holds transaction commands, so CREATE DATABASE has to be
  // sent alone.
  if (params.empty()) {
    result.reset(PQexec(conn.get(), sql.c_str()));
  } else {
    std::vector<const char*> texts;
    // The pointers refer into params, which outlives the call; a null pointer sends SQL NULL.
    for (const Cell& cell : params) texts.push_back(cell ? cell->c_str() : nullptr);
    result.reset(PQexecParams(conn.get(), sql.c_str(), static_cast<int>(texts.size()), nullptr,
                              texts.data(), nullptr, nullptr, 0));
  }
  // A null result, as when memory runs out, counts as a failure. So does an empty statement, whose
  // status is neither of the two accepted.
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    return common::Error("Statement failed: " + sql + ": " + Trimmed(PQerrorMessage(conn.get())));
  }
  Rows rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    Row& row = rows.emplace_back();
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      // PQgetvalue gives an empty string for NULL too, so only this check keeps the two apart.
      if (PQgetisnull(result.get(), r, c)) {
        row.emplace_back();
      } else {
        row.emplace_back(PQgetvalue(result.get(), r, c));
      }
    }
  }
  return rows;
}

// The statement runs in "postgres" because the new database does not exist yet to connect to. If
// it throws, the destructor does not run.
TestDatabase::TestDatabase() : login_(SharedCluster()) {
  name_ = "kovo_test_" + RandomSuffix();
  OrThrow(login_.tryQuery("postgres", "CREATE DATABASE " + QuotedIdentifier(name_)));
}

TestDatabase::~TestDatabase() {
  // FORCE: a server that a test left running may still hold pooled connections.
  common::Result<Rows> dropped = login_.tryQuery(
      "postgres", "DROP DATABASE IF EXISTS " + QuotedIdentifier(name_) + " WITH (FORCE)");
  if (!dropped) std::fprintf(stderr, "%s\n", dropped.error().text().c_str());
}

TestRole::TestRole()
    : login_(SharedCluster()), name_("kovo_role_" + RandomSuffix()), password_(RandomSuffix()) {
  OrThrow(login_.tryQuery("postgres", "CREATE ROLE " + QuotedIdentifier(name_) +
                                          " LOGIN PASSWORD '" + password_ + "'"));
}

// The server refuses to drop a role that still owns objects or holds grants in some database. A
// test that grants it rights should declare the role before the TestDatabase, so that the database
// is destroyed first.
TestRole::~TestRole() {
  common::Result<Rows> dropped =
      login_.tryQuery("postgres", "DROP ROLE IF EXISTS " + QuotedIdentifier(name_));
  if (!dropped) std::fprintf(stderr, "%s\n", dropped.error().text().c_str());
}

database::ConnectionSettings TestDatabase::settings() const {
  return Settings(login_, name_);
}

app::Settings TestDatabase::appSettings() const {
  return login_.appSettings(name_);
}

app::Settings TestDatabase::appSettingsAs(const TestRole& role) const {
  app::Settings settings = appSettings();
  settings.dbUser = role.name();
  settings.dbPassword = role.password();
  return settings;
}

common::Result<Rows> TestDatabase::tryQuery(const std::string& sql, const Params& params) const {
  return login_.tryQuery(name_, sql, params);
}

Rows TestDatabase::query(const std::string& sql, const Params& params) const {
  return OrThrow(tryQuery(sql, params));
}

void TestDatabase::exec(const std::string& sql, const Params& params) const {
  OrThrow(tryQuery(sql, params));
}

PrivateCluster::PrivateCluster(std::optional<std::uint16_t> port) {
  // Under the shared cluster's directory, so that the shared cluster's removal also
  // removes this one should the test die before its destructor runs.
  std::filesystem::path parent = std::filesystem::temp_directory_path();
  if (const char* shared = std::getenv("KOVO_TEST_PG_DIR"); shared != nullptr && *shared != '\0') {
    parent = std::filesystem::path(shared) / "private";
    std::filesystem::create_directories(parent);
  }
  // mkdtemp replaces the six X in place, so the string holds the real path afterwards.
  std::string pattern = parent / "kovo-private-pg.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  dir_ = pattern;
  // The destructor does not run for an object whose constructor throws, so the handler must remove
  // the half-started cluster itself.
  try {
    runScript("start", port ? std::to_string(*port) : std::string());
    common::Result<ClusterLogin> login = ClusterLogin::FromDirectory(dir_);
    if (!login) throw std::runtime_error(login.error().text());
    login_ = std::move(*login);
    OrThrow(login_.tryQuery("postgres", "CREATE DATABASE kovo"));
  } catch (...) {
    RemoveCluster(dir_);
    throw;
  }
}

PrivateCluster::~PrivateCluster() {
  RemoveCluster(dir_);
}

void PrivateCluster::runScript(const std::string& command, const std::string& extra) const {
  std::string line = "bash '" + std::string(kScript) + "' " + command + " '" + dir_.string() + "'";
  if (!extra.empty()) line += " " + extra;
  const int status = std::system(line.c_str());
  // The exit code can be read only after a normal exit, hence the order: -1 means no shell could
  // be started, and WIFEXITED is false after a signal.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("Failed: " + line);
  }
}

// Uses the script's "pause", not its "stop", which RemoveCluster uses to take the cluster away.
void PrivateCluster::stop() {
  runScript("pause");
}

// The login is not read again, so it relies on the port and password being unchanged.
void PrivateCluster::start() {
  runScript("resume");
}

database::ConnectionSettings PrivateCluster::settings() const {
  return Settings(login_, "kovo");
}

app::Settings PrivateCluster::appSettings() const {
  return login_.appSettings("kovo");
}

common::Result<Rows> PrivateCluster::tryQuery(const std::string& sql, const Params& params) const {
  return login_.tryQuery("kovo", sql, params);
}

Rows PrivateCluster::query(const std::string& sql, const Params& params) const {
  return OrThrow(tryQuery(sql, params));
}

void PrivateCluster::exec(const std::string& sql, const Params& params) const {
  OrThrow(tryQuery(sql, params));
}

}  // namespace test_support
