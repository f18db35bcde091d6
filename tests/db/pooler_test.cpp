// Statements through a pgbouncer in transaction mode, which hands each transaction to
// whichever of its few database connections is free.
#include "tests/support/pooler.hpp"
#include "database/pool.hpp"
#include "database/runner.hpp"
#include "tests/db/store_fixture.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace db_tests {
namespace {

namespace asio = boost::asio;

constexpr int kTexts = 6;

// The text of statement k: its parameter plus k.
std::string Text(int k) {
  return "SELECT ($1::int4 + " + std::to_string(k) + ")::text";
}

struct Tally {
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
};

// How a client sends its statements.
enum class Sending {
  kAlone,
  // As reads: the statements of clients on one loop of the runner go out in batches.
  kRead,
  // Each as a transaction with the write of its value into the table "written".
  kTogether,
};

// The statement's result; in a transaction, once the write is known to have written its row.
asio::awaitable<common::Result<database::PgResult>> SendOne(database::Runner& runner,
                                                            const std::string& sql,
                                                            const database::Params& params,
                                                            Sending sending) {
  if (sending == Sending::kAlone)
    co_return co_await runner.Run(sql, params, BOOST_CURRENT_LOCATION);
  if (sending == Sending::kRead)
    co_return co_await runner.Read(sql, params, BOOST_CURRENT_LOCATION);
  static const std::string write = "INSERT INTO written VALUES ($1::int4)";
  std::array<database::BatchStatement, 2> statements;
  statements[0].sql = &sql;
  statements[0].params = &params;
  statements[1].sql = &write;
  statements[1].params = &params;
  auto results = co_await runner.RunTogether(statements, BOOST_CURRENT_LOCATION);
  if (!results) co_return results.error();
  if ((*results)[1].affected() != "1") co_return common::Error("the write wrote no row");
  co_return std::move((*results)[0]);
}

// Sends every text in turn, each with its own value, and counts the results that are
// another statement's or an error. Each client starts at another text, so that each
// connection prepares the texts in another order.
asio::awaitable<void> SendAll(database::Runner& runner, int client, int rounds, Tally& tally,
                              Sending sending = Sending::kAlone) {
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < kTexts; ++i) {
      const int k = (i + client) % kTexts;
      const std::string sql = Text(k);
      const int value = client * 1000 + round;
      const database::Params params = {
          database::Param{std::to_string(value), database::oid::kInt4}};
      auto result = co_await SendOne(runner, sql, params, sending);
      if (!result) {
        ++tally.failed;
      } else if (result->rows() != 1 || result->cell(0, 0) != std::to_string(value + k)) {
        ++tally.wrong;
      }
    }
  }
}

// Runs the clients side by side on the test's loop until all are done.
asio::awaitable<void> SendConcurrently(database::Runner& runner, int clients, int rounds,
                                       Tally& tally, Sending sending = Sending::kAlone) {
  auto ex = co_await asio::this_coro::executor;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> done(ex, clients);
  for (int c = 0; c < clients; ++c) {
    asio::co_spawn(
        asio::make_strand(ex),
        [&, c]() -> asio::awaitable<void> {
          co_await SendAll(runner, c, rounds, tally, sending);
          done.try_send(boost::system::error_code{});
        },
        asio::detached);
  }
  for (int c = 0; c < clients; ++c)
    co_await done.async_receive(asio::as_tuple(asio::use_awaitable));
}

class PoolerTest : public StoreTest {
 protected:
  test_support::Pooler pooler_{2};
};

// Every client's statements must run as sent although the pooler moves them between its
// database connections, and no failure may show in the results or the statement log.
TEST_F(PoolerTest, ConcurrentStatementsEachGiveTheirOwnResult) {
  database::ConnectionSettings settings = pooler_.settings(db_);
  settings.poolSize = 16;
  database::Runner runner(database::Pools(settings, {}));
  Tally tally;
  Run(SendConcurrently(runner, 32, 10, tally));
  EXPECT_EQ(tally.failed.load(), 0);
  EXPECT_EQ(tally.wrong.load(), 0);
  EXPECT_TRUE(statements_.errors().empty());
}

// A batch of reads is one transaction for the pooler, on one of its connections, and the
// next batch may find another: what one prepared, the next lacks or already has.
TEST_F(PoolerTest, BatchedReadsEachGiveTheirOwnResult) {
  database::ConnectionSettings settings = pooler_.settings(db_);
  settings.poolSize = 4;
  asio::io_context loop(1);
  const std::vector<const asio::execution_context*> loops = {&loop};
  database::Runner runner(database::Pools(settings, loops));
  Tally tally;
  test_support::RunAsync(loop, SendConcurrently(runner, 32, 10, tally, Sending::kRead), 1);
  EXPECT_EQ(tally.failed.load(), 0);
  EXPECT_EQ(tally.wrong.load(), 0);
  EXPECT_TRUE(statements_.errors().empty());
}

// A transaction keeps one of the pooler's connections from its first statement to its sync
// point, and the next may find another. One that failed for a prepared statement the pooler
// lost committed nothing and is sent again: each write is made exactly once.
TEST_F(PoolerTest, TransactionsEachGiveTheirOwnResultAndWriteOnce) {
  db_.exec("CREATE TABLE written (n int4)");
  database::ConnectionSettings settings = pooler_.settings(db_);
  settings.poolSize = 16;
  database::Runner runner(database::Pools(settings, {}));
  Tally tally;
  constexpr int kClients = 32, kRounds = 10;
  Run(SendConcurrently(runner, kClients, kRounds, tally, Sending::kTogether));
  EXPECT_EQ(tally.failed.load(), 0);
  EXPECT_EQ(tally.wrong.load(), 0);
  EXPECT_TRUE(statements_.errors().empty());
  EXPECT_EQ(db_.query("SELECT count(*)::text FROM written"),
            (test_support::Rows{{std::to_string(kClients * kRounds * kTexts)}}));
}

// Two stores through one pooler: a name one of them prepared must never run the other's
// statement.
TEST_F(PoolerTest, StoresSharingThePoolerRunOnlyTheirOwnStatements) {
  database::ConnectionSettings settings = pooler_.settings(db_);
  settings.poolSize = 8;
  database::Runner first(database::Pools(settings, {}));
  database::Runner second(database::Pools(settings, {}));
  Tally tally;
  Run([&]() -> asio::awaitable<void> {
    co_await SendConcurrently(first, 8, 10, tally);
    co_await SendConcurrently(second, 8, 10, tally);
    co_await SendConcurrently(first, 8, 10, tally);
  }());
  EXPECT_EQ(tally.failed.load(), 0);
  EXPECT_EQ(tally.wrong.load(), 0);
}

// A direct connection keeps what it prepared: one statement on the server per text.
TEST_F(StoreTest, ADirectConnectionKeepsItsPreparedStatements) {
  database::ConnectionSettings settings = db_.settings();
  settings.poolSize = 1;
  database::Runner runner(database::Pools(settings, {}));
  Tally tally;
  Run(SendAll(runner, 1, 3, tally));
  EXPECT_EQ(tally.failed.load() + tally.wrong.load(), 0);
  const std::string count = "SELECT count(*)::text FROM pg_prepared_statements";
  const database::Params none;
  auto result = Run(runner.Run(count, none, BOOST_CURRENT_LOCATION));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->cell(0, 0), std::to_string(kTexts + 1));
}

}  // namespace
}  // namespace db_tests
