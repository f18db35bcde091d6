/*
 * Runs the connection pool and the store built on it against a live PostgreSQL server, under load
 * and through server outages. The first tests flood a small pool from several threads and check
 * that waiters get the connection in the order they asked. The outage tests stop and start a
 * cluster of their own: operations must fail with the expected log messages while it is down, and
 * the same store must work again afterwards without being reopened. Coroutines are queued on an
 * io_context first and make progress only while it is run.
 */
#include "database/pool.hpp"
#include "database/models/inbox.hpp"
#include "database/models/journal.hpp"
#include "database/models/plan.hpp"
#include "database/models/tracking.hpp"
#include "tests/db/store_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <functional>
#include <thread>

namespace db_tests {
namespace {

using test_support::Rows;

using PoolTest = StoreTest;

// Coroutines spawned to run on their own take everything as parameters: a lambda's
// captures would be gone with the lambda before the coroutine ends.
boost::asio::awaitable<void> WriteNote(service::DataStore& store, int i,
                                       std::atomic<int>& succeeded, std::atomic<int>& done) {
  // The notes all carry id 0, yet the test expects 1000 different ids in the table: 0 leaves the
  // numbering to the database.
  std::any note = models::Inbox{0, "note " + std::to_string(i)};
  auto status = co_await store.WriteInboxItem(std::move(note));
  if (status) ++succeeded;
  // Counted after success and failure alike, so a total below the number started means that a
  // coroutine never finished.
  ++done;
}

// Notes its number while it still holds the lease. Locals are destroyed in reverse order, so the
// mutex is released first and the connection goes back last; the next waiter can therefore not
// record itself earlier. A failed acquire is recorded as -1.
boost::asio::awaitable<void> AcquireInTurn(database::Pool& pool, int i, std::mutex& mutex,
                                           std::vector<int>& order) {
  auto lease = co_await pool.Acquire();
  std::lock_guard lock(mutex);
  order.push_back(lease ? i : -1);
}

TEST_F(PoolTest, ThousandConcurrentStatementsThroughFourConnections) {
  database::ConnectionSettings settings = db_.settings();
  settings.poolSize = 4;
  service::DataStore& store = open(settings);
  constexpr int kStatements = 1000;
  std::atomic<int> succeeded = 0;
  std::atomic<int> done = 0;
  for (int i = 0; i < kStatements; ++i) {
    // A strand for each coroutine keeps its own steps from overlapping, while different coroutines
    // still run in parallel on the threads below.
    boost::asio::co_spawn(boost::asio::make_strand(io_), WriteNote(store, i, succeeded, done),
                          boost::asio::detached);
  }
  // An io_context that has run out of work stays stopped, and run() would return at once without
  // this call.
  io_.restart();
  {
    // The jthreads join at the end of this block, so the counters are final, and no coroutine
    // still refers to these locals, when the checks start.
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < kThreads; ++t) threads.emplace_back([this] { io_.run(); });
  }
  EXPECT_EQ(done.load(), kStatements);
  EXPECT_EQ(succeeded.load(), kStatements);
  EXPECT_EQ(db_.query("SELECT count(DISTINCT id) FROM inboxes"), (Rows{{"1000"}}));
  // The pool opened no more than its four and keeps them open.
  EXPECT_EQ(db_.query("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND pid <> "
                      "pg_backend_pid()",
                      {db_.name()}),
            (Rows{{"4"}}));
}

TEST_F(PoolTest, WaitersAreServedInOrderOfArrival) {
  database::ConnectionSettings settings = db_.settings();
  settings.poolSize = 1;
  auto pool = database::Pool::Make(settings);
  std::vector<int> order;
  std::mutex mutex;
  auto first = Run(pool->Acquire());
  ASSERT_TRUE(first);
  // Held through a pointer so that the connection can be given back at a chosen moment, by reset()
  // below.
  auto held = std::make_unique<database::Pool::Lease>(std::move(*first));
  for (int i = 0; i < 5; ++i) {
    boost::asio::co_spawn(boost::asio::make_strand(io_), AcquireInTurn(*pool, i, mutex, order),
                          boost::asio::detached);
    // Each waiter queues before the next is started.
    io_.restart();
    // Bounded in time because the waiter cannot finish while the connection is lent.
    io_.run_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(order.empty()) << "all wait while the one connection is lent";
  // Starts a chain: waiter 0 gets the connection, gives it back when its coroutine ends, and so
  // passes it on down to waiter 4.
  held.reset();
  io_.restart();
  io_.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // The one connection served all six leases in turn; no second one was opened.
  EXPECT_EQ(pool->open(), 1u);
}

// Has a cluster to itself because its tests stop the server. Members are destroyed in reverse
// order, so the captures end before the cluster, and the io_context goes last.
class OutageTest : public testing::Test {
 protected:
  template <class T>
  T Run(boost::asio::awaitable<T> work) {
    return test_support::RunAsync(io_, std::move(work), 4);
  }

  boost::asio::io_context io_{4};
  test_support::PrivateCluster cluster_;
  test_support::LogCapture log_;
  StatementLogCapture statements_;
};

TEST_F(OutageTest, OperationsFailWhileTheServerIsDownAndRecoverAfter) {
  auto opened = Run(database::NewPgDatabase(cluster_.settings(), {}));
  ASSERT_TRUE(opened) << opened.error().text();
  service::DataStore& store = **opened;
  const common::TimePoint day{std::chrono::sys_days{std::chrono::year{2024} / 2 / 5}};
  // Makes the store use a connection before the outage, and leaves a row that is counted after the
  // restart.
  ASSERT_TRUE(Run(store.WriteInboxItem(models::Inbox{0, "before"})));

  cluster_.stop();
  statements_.clear();
  // Holds a function that makes the operation, not the operation itself, so that each one is
  // created only when its turn comes in the loop. An empty logged list means that the failure must
  // reach the caller without a log message.
  struct Case {
    const char* name;
    std::function<boost::asio::awaitable<bool>()> fails;
    std::vector<std::string> logged;
  };
  // Turns the outcome round: true means the operation failed. The operation is taken by value and
  // so lives in the coroutine's frame; the lambda captures nothing that the coroutine could
  // outlive.
  auto fails = [](auto op) -> boost::asio::awaitable<bool> { co_return !(co_await std::move(op)); };
  models::Journal journal;
  journal.Date = day;
  models::PlanDay planDay;
  planDay.Date = day;
  models::PlanWeek planWeek;
  planWeek.Date = day;
  models::PlanMonth planMonth;
  planMonth.Date = day;
  const std::vector<Case> cases = {
      {"WriteInboxItem",
       [&] {
         return fails(store.WriteInboxItem(models::Inbox{0, "x"}));
       },
       {"Error writing inbox item to database."}},
      {"WriteInboxItem with number",
       [&] {
         return fails(store.WriteInboxItem(models::Inbox{5, "x"}));
       },
       {"Error writing inbox item to database."}},
      {"DeleteInboxItem",
       [&] { return fails(store.DeleteInboxItem(1)); },
       {"Error deleting inbox item from database."}},
      {"GetInboxItems", [&] { return fails(ReadInbox(store)); }, {}},
      {"WriteJournalEntry",
       [&] { return fails(store.WriteJournalEntry(journal, {})); },
       {"Error writing journal entry to database."}},
      {"GetJournalEntryForDate", [&] { return fails(store.GetJournalEntryForDate(day)); }, {}},
      {"WritePlanDay",
       [&] { return fails(store.WritePlanDay(planDay, {})); },
       {"Error writing plan day to database."}},
      {"GetPlanDayForDate", [&] { return fails(store.GetPlanDayForDate(day)); }, {}},
      {"WritePlanWeek",
       [&] { return fails(store.WritePlanWeek(planWeek, {})); },
       {"Error writing plan week to database."}},
      {"GetPlanWeekForDate", [&] { return fails(store.GetPlanWeekForDate(day)); }, {}},
      {"WritePlanMonth",
       [&] { return fails(store.WritePlanMonth(planMonth)); },
       {"Error writing plan month to database."}},
      {"GetPlanMonthForDate",
       [&] { return fails(store.GetPlanMonthForDate(day)); },
       {"Error getting plan month from database."}},
      {"GetTrackingCategories",
       [&] { return fails(store.GetTrackingCategories()); },
       {"Error getting tracking categories from database."}},
      {"GetTrackingItemsForDate",
       [&] { return fails(store.GetTrackingItemsForDate(day)); },
       {"Error getting tracking items from database."}},
      {"WriteTrackingItems",
       [&] {
         return fails(
             store.WriteTrackingItems(day, std::vector<models::TrackingItem>{{day, "t", "v"}}, {}));
       },
       {"Error writing tracking items to database."}},
      // Nothing to write, but the answer names the version stored, which takes a read.
      {"WriteTrackingItems of no values",
       [&] {
         return fails(store.WriteTrackingItems(day, std::vector<models::TrackingItem>{}, {}));
       },
       {"Error writing tracking items to database."}},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the messages of earlier cases out of the comparison.
    test_support::LogCapture log;
    std::size_t before = statements_.entries().size();
    EXPECT_TRUE(Run(c.fails())) << c.name;
    EXPECT_EQ(log.messages(), c.logged) << c.name;
    // One entry more, no matter which operation: the failed statement is recorded, and recorded
    // once.
    EXPECT_EQ(statements_.entries().size(), before + 1) << c.name;
  }

  cluster_.start();
  // Drops the entries of the outage, so that the check for errors below covers just the statements
  // after the restart.
  statements_.clear();
  // The very first write after the restart must succeed; the caller is not to see a connection
  // broken by the stop.
  ASSERT_TRUE(Run(store.WriteInboxItem(models::Inbox{0, "after"})));
  auto notes = Run(ReadInbox(store));
  ASSERT_TRUE(notes);
  // The notes "before" and "after": the writes tried during the outage left no row.
  EXPECT_EQ(notes->size(), 2u);
  EXPECT_EQ(statements_.errors(), std::vector<std::string>{});
}

TEST_F(OutageTest, RestartInTheMiddleOfARunServesTheLaterStatements) {
  database::ConnectionSettings settings = cluster_.settings();
  settings.poolSize = 4;
  auto opened = Run(database::NewPgDatabase(settings, {}));
  ASSERT_TRUE(opened) << opened.error().text();
  service::DataStore& store = **opened;
  // Writes one note after another, each awaited before the next, and returns how many succeeded.
  // The coroutine uses the lambda's captures and a reference to tag, which is a temporary at the
  // calls below. Both stay valid because Run finishes the coroutine within the same full
  // expression.
  auto burst = [&](const std::string& tag) -> boost::asio::awaitable<int> {
    int ok = 0;
    for (int i = 0; i < 20; ++i) {
      std::any note = models::Inbox{0, tag + std::to_string(i)};
      if (co_await store.WriteInboxItem(std::move(note))) ++ok;
    }
    co_return ok;
  };
  EXPECT_EQ(Run(burst("first ")), 20);
  // No statement is sent between stop and start, so the store first meets the restart in the
  // second burst.
  cluster_.stop();
  cluster_.start();
  EXPECT_EQ(Run(burst("second ")), 20);
  // Asked of the cluster directly, not through the store: 20 and 20 rows mean that no write was
  // lost and none was stored twice.
  EXPECT_EQ(cluster_.query("SELECT count(*) FROM inboxes"), (Rows{{"40"}}));
}

}  // namespace
}  // namespace db_tests
