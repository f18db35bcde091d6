/*
 * Provokes failed, slow and refused work against a real database and compares the resulting
 * statement-log entries with exact patterns. Failures come from the store, given two values for
 * one key, or from Send, which uses a runner of its own; failed openings come from NewPgDatabase.
 * The fixture's statements_ collects the entries, so a test that loops over cases clears it before
 * each one.
 */
#include "database/models/tracking.hpp"
#include "database/pools.hpp"
#include "database/runner.hpp"
#include "tests/db/store_fixture.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <regex>

namespace db_tests {
namespace {

// "\r\n", the local date and time and a blank: every entry's head.
const std::string kHead = R"(\r\n[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )";

// The pattern must cover the whole text, and "." does not match a line break. An entry with an
// unexpected extra line therefore fails, and each expected break has to be written out.
bool Matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

class StatementLog : public StoreTest {
 protected:
  // A statement sent as the store sends it, from here.
  common::Result<database::PgResult> Send(const std::string& sql) {
    // A runner and pool for this one call. The location passed below is in this file, which is why
    // the slow entry is expected to name it.
    database::Runner runner(database::Pools(db_.settings(), {}));
    const database::Params none;
    return Run(runner.Run(sql, none, BOOST_CURRENT_LOCATION));
  }
};

TEST_F(StatementLog, ErrorEntryNamesTheStoreCodeAndTheStatement) {
  service::DataStore& store = open();
  const common::TimePoint day{std::chrono::sys_days{std::chrono::year{2024} / 2 / 5}};
  // Two rows with the same date and type make the upsert touch one row twice, which PostgreSQL
  // refuses. The quote in "it's" shows that the entry writes values as SQL literals, with the
  // quote doubled.
  auto status = Run(store.WriteTrackingItems(
      day, std::vector<models::TrackingItem>{{day, "it's", "a"}, {day, "it's", "b"}}, {}));
  ASSERT_FALSE(status);
  auto raw = statements_.entries();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_NE(raw[0].find("\x1b["), std::string::npos) << "entries are coloured";
  EXPECT_TRUE(
      Matches(WithoutEscapes(raw[0]),
              kHead + R"(\S+/database/pgDatabase\.cpp:[0-9]+ ERROR:  ON CONFLICT .+)"
                      R"(\n\[[0-9]+\.[0-9]{3}ms\] \[rows:-\] WITH .+\(INSERT INTO tracking_items )"
                      R"(\(date, type, value\) SELECT \* FROM \(VALUES )"
                      R"(\('2024-02-05 00:00:00\.000000\+00', )"
                      R"('it''s', 'a'\), .+)"))
      << WithoutEscapes(raw[0]);
  EXPECT_EQ(WithoutEscapes(raw[0]).find(status.error().text()) != std::string::npos, true);
}

struct ValueCase {
  const char* name;
  std::string value;     // a text value of the failed statement
  std::string rendered;  // as the entry writes it
};

// The colours and lines of an entry are the server's own: a value cannot end the entry's
// line or start an escape sequence.
TEST_F(StatementLog, ErrorEntryEscapesControlCharactersOfValues) {
  service::DataStore& store = open();
  const common::TimePoint day{std::chrono::sys_days{std::chrono::year{2024} / 2 / 5}};
  const ValueCase cases[] = {
      {"colour sequence", "\x1b[31mred", R"('\x1b[31mred')"},
      {"line feed and carriage return", "a\r\nb", R"('a\r\nb')"},
      {"next line and DEL", "\xC2\x85x\x7F", R"('\u0085x\x7f')"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    statements_.clear();
    // The value is given twice under one key so that the write fails and the statement is logged
    // with it.
    auto status = Run(store.WriteTrackingItems(
        day, std::vector<models::TrackingItem>{{day, "t", c.value}, {day, "t", c.value}}, {}));
    ASSERT_FALSE(status);
    auto raw = statements_.entries();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_NE(raw[0].find(c.rendered), std::string::npos) << raw[0];
    EXPECT_EQ(raw[0].find(c.value), std::string::npos) << raw[0];
    // "\r\n" heads the entry; the statement line is the second and last.
    EXPECT_EQ(raw[0].find_first_of("\r\n", 2), raw[0].rfind('\n')) << raw[0];
  }
}

TEST_F(StatementLog, SlowSuccessGetsASlowEntryAndFastSuccessNone) {
  ASSERT_TRUE(Send("SELECT 1"));
  EXPECT_TRUE(statements_.entries().empty());
  // 250 ms of sleep lies above the 200 ms limit that the entry names.
  ASSERT_TRUE(Send("SELECT pg_sleep(0.25)"));
  auto entries = statements_.plain();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(Matches(entries[0], kHead + R"(\S+/tests/db/statement_log_test\.cpp:[0-9]+ )"
                                          R"(SLOW SQL >= 200ms\n\[[0-9]+\.[0-9]{3}ms\] )"
                                          R"(\[rows:1\] SELECT pg_sleep\(0\.25\))"))
      << entries[0];
  // The elapsed time is the statement's: at least its sleep and well under a second.
  std::smatch ms;
  ASSERT_TRUE(std::regex_search(entries[0], ms, std::regex(R"(\[([0-9]+\.[0-9]{3})ms\])")));
  const double elapsed = std::stod(ms[1]);
  EXPECT_GE(elapsed, 250.0) << entries[0];
  EXPECT_LT(elapsed, 1000.0) << entries[0];
}

TEST_F(StatementLog, SlowFailureGetsOnlyItsErrorEntry) {
  // Slow and failing at once: it sleeps past the limit and then raises, so both kinds of entry
  // would apply.
  ASSERT_FALSE(Send("DO $$ BEGIN PERFORM pg_sleep(0.25); RAISE EXCEPTION 'late failure'; END $$"));
  auto entries = statements_.plain();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(Contains(entries[0], " ERROR:  late failure"));
  EXPECT_FALSE(Contains(entries[0], "SLOW SQL"));
}

// Binding to port 0 lets the system choose a free port. The acceptor closes on return, so a
// connection to that port is refused as long as no other process takes it meanwhile.
std::uint16_t UnusedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

TEST_F(StatementLog, FailedOpeningIsLoggedOnceInEachLogWithoutThePassword) {
  // Blanks, quotes and "=" have a meaning in a libpq connection string, so this password also
  // tries how the settings are passed on.
  const std::string password = "wrong 'pass' word=x";
  struct Case {
    const char* name;
    std::function<void(database::ConnectionSettings&)> change;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"nothing listens", [](auto& s) { s.port = UnusedPort(); }, "Connection refused"},
      {"wrong password", [&](auto& s) { s.password = password; }, "password authentication failed"},
      {"no such database", [](auto& s) { s.database = "no_such_database"; }, "does not exist"},
  };
  for (const Case& c : cases) {
    statements_.clear();
    // A capture for each case, so that exactly one message is expected every time.
    test_support::LogCapture log;
    database::ConnectionSettings settings = db_.settings();
    c.change(settings);
    auto store = Run(database::NewPgDatabase(settings, {}));
    ASSERT_FALSE(store) << c.name;
    const std::string error = store.error().text();
    EXPECT_TRUE(Contains(error, c.error)) << c.name;
    EXPECT_EQ(log.messages(), Lines{error}) << c.name;
    auto entries = statements_.plain();
    ASSERT_EQ(entries.size(), 1u) << c.name;
    // The error text goes into the pattern with its special characters escaped, so it is matched
    // literally: "a.b" becomes "a\.b".
    EXPECT_TRUE(Matches(
        entries[0], kHead +
                        R"(\S+/database/pgDatabase\.cpp:[0-9]+\n)"
                        R"(\[error\] failed to initialize database, got error )" +
                        std::regex_replace(error, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")))
        << entries[0];
    // Both passwords are looked for, the wrong one of the second case and the real one of the test
    // database, in the returned error and in both logs.
    for (const std::string& text : {error, entries[0], log.lines().front()}) {
      EXPECT_EQ(text.find(password), std::string::npos) << c.name;
      EXPECT_EQ(text.find(*db_.settings().password), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace db_tests
