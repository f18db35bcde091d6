// A store that cannot be opened ends the process at start, with status 1,
// before anything listens, and without showing the password.
#include "tests/faults/fault_support.hpp"
#include "tests/support/pg_cluster.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

// Distinctive, so that any echo of it in the output is found.
constexpr const char* kWrongPassword = "Zq7-wrong-Pw-4711-xK";

// Starts the process, expects it to end by itself with status 1 and checks its output.
void ExpectFailedStart(faults::ChildProcess& child, std::uint16_t listenPort,
                       const std::string& password) {
  std::optional<int> status = child.waitForExit(60s);
  const std::string output = child.output();
  ASSERT_TRUE(status.has_value()) << "still running; output:\n" << output;
  EXPECT_EQ(*status, 1) << output;
  EXPECT_EQ(output.find(password), std::string::npos) << output;
  EXPECT_EQ(output.find("Starting server."), std::string::npos) << output;
  EXPECT_EQ(output.find("Connected to database."), std::string::npos) << output;
  // The reason is told: a fatal process-log line with the store's error text.
  EXPECT_NE(output.find("failed to initialize database, got error"), std::string::npos) << output;
  if (listenPort != 0) {
    EXPECT_FALSE(faults::Listening(listenPort));
  }
}

struct StartCase {
  const char* name;
  // Makes the settings from those of a working test database.
  void (*breakSettings)(app::Settings&);
};

TEST(StartupFailure, EndsWithStatusOneAndNamesNoPassword) {
  test_support::TestDatabase db;
  const StartCase cases[] = {
      {"wrong password", [](app::Settings& s) { s.dbPassword = kWrongPassword; }},
      {"unknown database", [](app::Settings& s) { s.dbName += "_missing"; }},
      {"unknown user", [](app::Settings& s) { s.dbUser = "kovo_nobody"; }},
      {"nothing listens on the database port",
       [](app::Settings& s) {
         s.dbPort = faults::FreePort();
         s.dbPassword = kWrongPassword;
       }},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    app::Settings settings = db.appSettings();
    c.breakSettings(settings);
    const std::uint16_t port = faults::ListenOnFreePort(settings);
    auto child = faults::ChildProcess::Server(settings);
    ExpectFailedStart(*child, port, *settings.dbPassword);
  }
}

// The real binary with its built-in settings (localhost:15432), where nothing serves the database.
TEST(StartupFailure, RealBinaryWithoutDatabaseEndsWithStatusOne) {
  if (faults::Listening(15432)) GTEST_SKIP() << "Something listens on port 15432.";
  faults::ChildProcess child(KOVO_BINARY, {{"KOVO_DB_PASSWORD", kWrongPassword}});
  ExpectFailedStart(child, 0, kWrongPassword);
}

// An unfit access token ends the real binary with status 1 before anything else, the
// reason told and the token not shown. The database settings do not matter then.
TEST(StartupFailure, UnfitAccessTokenEndsWithStatusOne) {
  struct Case {
    const char* name;
    const char* token;
    const char* reason;
  };
  const Case cases[] = {
      {"31 characters", "Zq7shortTokenXk4711abcdefghijkl", "at least 32 characters"},
      {"empty", "", "at least 32 characters"},
      {"a blank inside", "Zq7blank Token Xk4711abcdefghijklmnop", "no blank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faults::ChildProcess child(KOVO_BINARY, {{"KOVO_API_TOKEN", c.token}});
    std::optional<int> status = child.waitForExit(60s);
    const std::string output = child.output();
    ASSERT_TRUE(status.has_value()) << "still running; output:\n" << output;
    EXPECT_EQ(*status, 1) << output;
    EXPECT_NE(output.find("Cannot use KOVO_API_TOKEN: "), std::string::npos) << output;
    EXPECT_NE(output.find(c.reason), std::string::npos) << output;
    if (*c.token != '\0') {
      EXPECT_EQ(output.find("Zq7"), std::string::npos) << output;
    }
    EXPECT_EQ(output.find("Connected to database."), std::string::npos) << output;
    EXPECT_EQ(output.find("Starting server."), std::string::npos) << output;
  }
}

// A listen port that is taken ends the process with status 1 after the store was opened
// and migrated, with the listener's error as the fatal line.
TEST(StartupFailure, TakenListenPortEndsWithStatusOneAfterMigration) {
  test_support::TestDatabase db;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  app::Settings settings = db.appSettings();
  settings.listenAddress = "127.0.0.1:" + std::to_string(holder.local_endpoint().port());
  auto child = faults::ChildProcess::Server(settings);
  std::optional<int> status = child->waitForExit(60s);
  const std::string output = child->output();
  ASSERT_TRUE(status.has_value()) << "still running; output:\n" << output;
  EXPECT_EQ(*status, 1) << output;
  const std::size_t connected = output.find("Connected to database.");
  const std::size_t starting = output.find("Starting server.");
  const std::size_t refused = output.find("Cannot listen on " + settings.listenAddress);
  ASSERT_NE(connected, std::string::npos) << output;
  ASSERT_NE(starting, std::string::npos) << output;
  ASSERT_NE(refused, std::string::npos) << output;
  EXPECT_LT(connected, starting);
  EXPECT_LT(starting, refused);
  EXPECT_EQ(db.query("SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                     "current_schema() AND table_name = 'inboxes'"),
            (test_support::Rows{{"1"}}));
}

}  // namespace
