#include "database/batch_plan.hpp"
#include "database/batcher.hpp"
#include "database/pools.hpp"
#include "database/runner.hpp"
#include "tests/db/statement_log_capture.hpp"
#include "tests/db/store_fixture.hpp"
#include "tests/support/lock_holder.hpp"
#include "tests/support/pooler.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace db_tests {
namespace {

namespace asio = boost::asio;
using test_support::Rows;

// A read and its parameter: each answers with its parameter and its server connection.
struct Read {
  std::string sql;
  database::Params params;
};

const std::string kEcho = "SELECT $1::text, pg_backend_pid()::text";
const std::string kBadCast = "SELECT ($1::text)::int::text, pg_backend_pid()::text";
const std::string kNoTable = "SELECT a, $1::text FROM no_such_table";
const std::string kEndsConnection =
    "SELECT $1::text, pg_backend_pid()::text FROM pg_terminate_backend(pg_backend_pid())";

Read Echo(const std::string& value) {
  return {kEcho, {{value, database::oid::kText}}};
}

// Statements of a runner whose one loop is run by the test: what is started at once
// on it comes to the runner in one turn of the loop, as concurrent requests do.
class BatchTest : public testing::Test {
 protected:
  BatchTest() {
    database::ConnectionSettings settings = db_.settings();
    settings.poolSize = 4;
    const std::vector<const asio::execution_context*> loops = {&io_};
    runner_ = std::make_unique<database::Runner>(database::Pools(settings, loops));
  }

  // Starts a statement, as a read or a write, on the loop; run the loop to have it sent.
  void Start(const Read& statement, bool read,
             std::optional<common::Result<database::PgResult>>& out, std::size_t& done) {
    auto send = [](database::Runner& runner, const Read& r, bool read,
                   std::optional<common::Result<database::PgResult>>& out,
                   std::size_t& done) -> asio::awaitable<void> {
      auto sent = read ? runner.Read(r.sql, r.params, BOOST_CURRENT_LOCATION)
                       : runner.Run(r.sql, r.params, BOOST_CURRENT_LOCATION);
      out.emplace(co_await std::move(sent));
      ++done;
    };
    asio::co_spawn(io_, send(*runner_, statement, read, out, done), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
  }

  // Runs the loop until the statements started are done, and gives their results.
  std::vector<common::Result<database::PgResult>> Finish(
      std::vector<std::optional<common::Result<database::PgResult>>>& results, std::size_t& done) {
    io_.restart();
    while (done < results.size() && io_.run_one() > 0) {
    }
    std::vector<common::Result<database::PgResult>> out;
    for (auto& r : results) out.push_back(r ? std::move(*r) : common::Error("not finished"));
    return out;
  }

  // Starts every statement at once, as a read or a write, and gives their results in the
  // order of the statements.
  std::vector<common::Result<database::PgResult>> Together(const std::vector<Read>& statements,
                                                           bool read) {
    std::vector<std::optional<common::Result<database::PgResult>>> results(statements.size());
    std::size_t done = 0;
    for (std::size_t i = 0; i < statements.size(); ++i)
      Start(statements[i], read, results[i], done);
    return Finish(results, done);
  }
  std::vector<common::Result<database::PgResult>> ReadTogether(const std::vector<Read>& reads) {
    return Together(reads, true);
  }

  static std::string Cell(const common::Result<database::PgResult>& result, int column) {
    if (!result) return "error: " + result.error().text();
    auto cell = result->cell(0, column);
    return cell ? std::string(*cell) : "null";
  }

  // The io_context goes last: the runner's sockets belong to it.
  asio::io_context io_{1};
  test_support::TestDatabase db_;
  StatementLogCapture statements_;
  std::unique_ptr<database::Runner> runner_;
};

TEST_F(BatchTest, ReadsOfOneTurnGoOutTogetherAndEachGetsItsOwnAnswer) {
  std::vector<Read> reads;
  for (int i = 0; i < 10; ++i) reads.push_back(Echo("read " + std::to_string(i)));
  // The second round finds the statement prepared.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto results = ReadTogether(reads);
    ASSERT_EQ(results.size(), reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(Cell(results[i], 0), *reads[i].params[0].text);
      EXPECT_EQ(Cell(results[i], 1), Cell(results[0], 1)) << "one connection for the batch";
    }
  }
  EXPECT_TRUE(statements_.errors().empty());
  // The batch's lock bound is prepared beside the reads.
  const std::string count = "SELECT count(*)::text FROM pg_prepared_statements";
  EXPECT_EQ(Cell(ReadTogether({{count, {}}, {count, {}}})[0], 0), "3") << "each text prepared once";
}

// A list is read row by row; the reads that next share its connection in a batch each
// get all their rows, as one result, whatever statement comes first in the batch.
TEST_F(BatchTest, ReadsAfterAListOnTheirConnectionGetTheirWholeAnswers) {
  database::ConnectionSettings settings = db_.settings();
  settings.poolSize = 1;
  const std::vector<const asio::execution_context*> loops = {&io_};
  runner_ = std::make_unique<database::Runner>(database::Pools(settings, loops));
  const std::string series = "SELECT n::text, $1::text FROM generate_series(1, 3) AS n";
  const std::vector<Read> reads = {{series, {{"a", database::oid::kText}}}, Echo("b")};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::size_t listed = 0;
    const database::RowHandler each = [&listed](const database::PgResult&) {
      ++listed;
      return common::Status{};
    };
    std::optional<common::Result<std::size_t>> list;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          list.emplace(
              co_await runner_->RunRows(series, reads[0].params, each, BOOST_CURRENT_LOCATION));
        },
        asio::detached);
    io_.restart();
    io_.run();
    ASSERT_TRUE(list && *list);
    EXPECT_EQ(listed, 3u);
    auto results = ReadTogether(reads);
    ASSERT_TRUE(results[0]) << results[0].error().text();
    EXPECT_EQ(results[0]->rows(), 3);
    EXPECT_EQ(Cell(results[0], 1), "a");
    EXPECT_EQ(Cell(results[1], 0), "b");
  }
  EXPECT_TRUE(statements_.errors().empty());
}

// While a loop's batch is out, the reads that come on it, turn after turn, wait and then go
// out together in one batch: under one sync point, that is in one transaction, whose start
// the server gives as now(). A batch out that is not answered within the patience (its read
// waits for a lock, say) stops holding them back.
TEST_F(BatchTest, ReadsHeldBackByASlowBatchGoTogetherOnceItHasHadItsPatience) {
  constexpr std::size_t kOut = database::kMaxBatchesOut;
  constexpr auto kPatience = database::kBatchPatience;
  // A connection each for the batches out and the next one, opened before the test.
  Together(std::vector<Read>(kOut + 1, Echo("open")), false);
  const std::string slow =
      "SELECT $1::text, pg_backend_pid()::text, extract(epoch FROM now())::text "
      "FROM pg_sleep(1)";
  const std::string when =
      "SELECT $1::text, pg_backend_pid()::text, extract(epoch FROM now())::text";
  std::vector<Read> reads;
  for (std::size_t i = 0; i < kOut; ++i)
    reads.push_back({slow, {{"out " + std::to_string(i), database::oid::kText}}});
  for (int i = 0; i < 4; ++i)
    reads.push_back({when, {{"queued " + std::to_string(i), database::oid::kText}}});
  // The queued reads must all come within the patience of the slow batch; a machine too busy
  // to start them in time shows nothing, so such an attempt is made again.
  for (int attempt = 0;; ++attempt) {
    std::vector<std::optional<common::Result<database::PgResult>>> results(reads.size());
    std::size_t done = 0;
    const auto outSince = std::chrono::steady_clock::now();
    auto lastStart = outSince;
    // Each read comes in a turn of its own, after the one before, all within the patience.
    for (std::size_t i = 0; i < reads.size(); ++i) {
      lastStart = std::chrono::steady_clock::now();
      Start(reads[i], true, results[i], done);
      io_.restart();
      io_.run_for(i < kOut ? kPatience / 4 : kPatience / 10);
    }
    auto answers = Finish(results, done);
    if (lastStart - outSince >= kPatience && attempt < 4) continue;
    ASSERT_LT(lastStart - outSince, kPatience) << "the machine never started the reads in time";
    for (std::size_t i = 0; i < reads.size(); ++i)
      EXPECT_EQ(Cell(answers[i], 0), *reads[i].params[0].text);
    for (std::size_t i = kOut; i < reads.size(); ++i) {
      EXPECT_EQ(Cell(answers[i], 1), Cell(answers[kOut], 1)) << "one connection";
      EXPECT_EQ(Cell(answers[i], 2), Cell(answers[kOut], 2)) << "one batch";
    }
    EXPECT_LT(std::stod(Cell(answers[kOut], 2)), std::stod(Cell(answers[kOut - 1], 2)) + 1)
        << "sent while the slow batch was out";
    EXPECT_TRUE(statements_.errors().empty());
    break;
  }
}

// Reads queued behind a batch out go as soon as its answers are in, not only once its
// patience is over: with a patience longer than the test they would otherwise never go.
TEST_F(BatchTest, ReadsHeldBackByABatchGoOutOnceItIsAnswered) {
  db_.exec("CREATE TABLE locked (n int)");
  database::Pools pools(db_.settings(), {&io_});
  database::Batcher batcher(pools, std::chrono::hours(1));
  test_support::LockHolder lock(db_, "LOCK TABLE locked IN ACCESS EXCLUSIVE MODE");
  const std::vector<Read> reads = {{"SELECT count(*)::text FROM locked", {}}, Echo("a"), Echo("b")};
  std::vector<std::optional<database::Batcher::Answer>> answers(reads.size());
  auto read = [&](std::size_t i) -> asio::awaitable<void> {
    answers[i].emplace(co_await batcher.Read(reads[i].sql, reads[i].params));
  };
  auto done = [&answers] {
    return static_cast<std::size_t>(
        std::count_if(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); }));
  };
  // Runs the loop until the condition holds, for a few seconds at most.
  auto runUntil = [this](const std::function<bool()>& holds) {
    io_.restart();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !holds() && std::chrono::steady_clock::now() < until;)
      io_.run_for(std::chrono::milliseconds(10));
    return holds();
  };
  asio::co_spawn(io_, read(0), asio::detached);
  const std::string waiting =
      "SELECT count(*)::text FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query = $1";
  ASSERT_TRUE(runUntil([&] { return db_.query(waiting, {reads[0].sql}) == Rows{{"1"}}; }))
      << "the first read out, waiting for the lock";
  asio::co_spawn(io_, read(1), asio::detached);
  asio::co_spawn(io_, read(2), asio::detached);
  io_.restart();
  io_.run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(done(), 0u) << "held back while the first is out";
  lock.Release();
  ASSERT_TRUE(runUntil([&] { return done() == reads.size(); })) << done() << " answered";
  EXPECT_EQ(Cell(answers[0]->result, 0), "0");
  EXPECT_EQ(Cell(answers[1]->result, 0), "a");
  EXPECT_EQ(Cell(answers[2]->result, 0), "b");
  EXPECT_EQ(Cell(answers[1]->result, 1), Cell(answers[2]->result, 1)) << "together";
  EXPECT_TRUE(statements_.errors().empty());
}

struct FailureCase {
  const char* name;
  std::vector<std::size_t> failing;  // positions of the failing reads among five
  std::string sql;                   // of the failing reads
  std::string error;
};

TEST_F(BatchTest, AFailingReadFailsOnlyItsOwnRequest) {
  const FailureCase cases[] = {
      {"first fails when run", {0}, kBadCast, "invalid input syntax for type integer"},
      {"middle fails when run", {2}, kBadCast, "invalid input syntax for type integer"},
      {"last fails when run", {4}, kBadCast, "invalid input syntax for type integer"},
      {"two fail when run", {1, 3}, kBadCast, "invalid input syntax for type integer"},
      {"fails when prepared", {1}, kNoTable, "relation \"no_such_table\" does not exist"},
      {"two fail when prepared", {1, 2}, kNoTable, "relation \"no_such_table\" does not exist"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    statements_.clear();
    std::vector<Read> reads;
    std::vector<bool> fails(5, false);
    for (std::size_t i : c.failing) fails[i] = true;
    for (std::size_t i = 0; i < fails.size(); ++i) {
      Read r = Echo("value " + std::to_string(i));
      if (fails[i]) r.sql = c.sql;
      reads.push_back(std::move(r));
    }
    auto results = ReadTogether(reads);
    for (std::size_t i = 0; i < reads.size(); ++i) {
      if (fails[i]) {
        ASSERT_FALSE(results[i]) << i;
        EXPECT_TRUE(Contains(results[i].error().text(), c.error));
      } else {
        EXPECT_EQ(Cell(results[i], 0), *reads[i].params[0].text);
      }
    }
    auto errors = statements_.errors();
    ASSERT_EQ(errors.size(), c.failing.size());
    for (const std::string& entry : errors) EXPECT_TRUE(Contains(entry, c.error));
  }
}

TEST_F(BatchTest, AConnectionEndingMidBatchFailsTheReadsStillInFlight) {
  const std::vector<Read> reads = {Echo("a"), Echo("b"), {kEndsConnection, {{"c", 25}}}, Echo("d")};
  auto results = ReadTogether(reads);
  EXPECT_EQ(Cell(results[0], 0), "a");
  EXPECT_EQ(Cell(results[1], 0), "b");
  EXPECT_FALSE(results[2]);
  EXPECT_FALSE(results[3]);
  EXPECT_EQ(statements_.errors().size(), 2u);
  // The next batch gets another connection.
  auto again = ReadTogether({Echo("e"), Echo("f")});
  EXPECT_EQ(Cell(again[0], 0), "e");
  EXPECT_EQ(Cell(again[1], 0), "f");
}

// A request's coroutine holds the store, as the API's controllers do, and its loop is
// shut down after a few of its handlers ran: at each point reads may be queued, waiting
// for a connection, in flight, waiting behind a batch out or being handed back. The
// loop's shutdown ends them all, and with them the store, whose batcher must not be
// touched once gone.
asio::awaitable<void> ReadHolding(std::shared_ptr<database::Runner> runner, Read r) {
  co_await runner->Read(r.sql, r.params, BOOST_CURRENT_LOCATION);
}

TEST_F(BatchTest, ALoopShutDownWithReadsUnderwayEndsThemAndTheStore) {
  // A second wave of reads comes while the first, held up by its slow read, is out, and
  // waits behind it.
  const Read slow = {"SELECT $1::text FROM pg_sleep(0.3)", {{"slow", database::oid::kText}}};
  for (int waves : {1, 2}) {
    for (int handlers : {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32}) {
      SCOPED_TRACE(std::to_string(waves) + " waves of reads, " + std::to_string(handlers) +
                   " handlers after the last");
      auto loop = std::make_unique<asio::io_context>(1);
      const std::vector<const asio::execution_context*> loops = {loop.get()};
      auto runner = std::make_shared<database::Runner>(database::Pools(db_.settings(), loops));
      const std::weak_ptr<database::Runner> store = runner;
      for (int wave = 1; wave <= waves; ++wave) {
        for (int i = 0; i < 5; ++i) {
          const Read r = wave < waves && i == 0 ? slow : Echo(std::to_string(i));
          asio::co_spawn(*loop, ReadHolding(runner, r), asio::detached);
        }
        if (wave < waves) loop->run_for(std::chrono::milliseconds(100));
      }
      runner.reset();
      for (int i = 0; i < handlers && loop->run_one() > 0; ++i) {
      }
      loop.reset();
      EXPECT_TRUE(store.expired());
    }
  }
}

// A read of a table that someone holds locked waits for the lock on its own: the other reads
// of its batch, before and after it, are answered while it waits, directly connected and
// through a pooler in transaction mode alike; once the lock goes it gets its own answer.
TEST_F(BatchTest, AReadWaitingForALockHoldsUpNoOtherReadOfItsBatch) {
  db_.exec("CREATE TABLE locked (n int)");
  db_.exec("INSERT INTO locked VALUES (7)");
  const Read waits = {"SELECT count(*)::text, $1::text FROM locked", {{"w", database::oid::kText}}};
  test_support::Pooler pooler(4);
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "through a pooler" : "directly");
    database::ConnectionSettings settings = pooled ? pooler.settings(db_) : db_.settings();
    settings.poolSize = 4;
    const std::vector<const asio::execution_context*> loops = {&io_};
    runner_ = std::make_unique<database::Runner>(database::Pools(settings, loops));
    // Twice: the second time the texts are prepared (or, through the pooler, sent unnamed).
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      statements_.clear();
      test_support::LockHolder lock(db_, "LOCK TABLE locked IN ACCESS EXCLUSIVE MODE");
      const std::vector<Read> reads = {Echo("a"), Echo("b"), waits, Echo("c"), Echo("d")};
      std::vector<std::optional<common::Result<database::PgResult>>> results(reads.size());
      std::size_t done = 0;
      for (std::size_t i = 0; i < reads.size(); ++i) Start(reads[i], true, results[i], done);
      io_.restart();
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
           done < reads.size() - 1 && std::chrono::steady_clock::now() < until;)
        io_.run_for(std::chrono::milliseconds(10));
      EXPECT_EQ(done, reads.size() - 1) << "the others waited for the lock";
      EXPECT_FALSE(results[2]) << "answered while the table was locked";
      for (std::size_t i : {0, 1, 3, 4})
        EXPECT_EQ(results[i] ? Cell(*results[i], 0) : "none", *reads[i].params[0].text) << i;
      lock.Release();
      auto answers = Finish(results, done);
      EXPECT_EQ(Cell(answers[2], 0), "1");
      EXPECT_EQ(Cell(answers[2], 1), "w");
      EXPECT_TRUE(statements_.errors().empty()) << statements_.errors().front();
    }
  }
}

// Writes of one turn never share a transaction: one that fails leaves the others written.
TEST_F(BatchTest, AFailingWriteUndoesNoOtherWrite) {
  db_.exec("CREATE TABLE notes (n int PRIMARY KEY CHECK (n > 0))");
  const std::string insert = "INSERT INTO notes VALUES ($1::int)";
  std::vector<Read> writes;
  for (const char* n : {"1", "2", "-3", "4", "x"}) writes.push_back({insert, {{n, 23}}});
  auto statuses = Together(writes, false);
  EXPECT_TRUE(statuses[0]);
  EXPECT_TRUE(statuses[1]);
  EXPECT_FALSE(statuses[2]);
  EXPECT_TRUE(statuses[3]);
  EXPECT_FALSE(statuses[4]);
  EXPECT_EQ(db_.query("SELECT n::text FROM notes ORDER BY n"), (Rows{{"1"}, {"2"}, {"4"}}));
}

}  // namespace
}  // namespace db_tests
