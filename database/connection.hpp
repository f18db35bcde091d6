#pragma once

#include "common/error.hpp"
#include "database/batch_plan.hpp"
#include "database/connect.hpp"
#include "database/connection_settings.hpp"
#include "database/prepared_statements.hpp"
#include "database/statement_mode.hpp"
#include "database/values.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/container/small_vector.hpp>

#include <libpq-fe.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace database {

// The result of one statement, owned.
class PgResult {
 public:
  explicit PgResult(PGresult* result) : result_(result) {}

  const PGresult* get() const { return result_.get(); }
  int rows() const { return PQntuples(result_.get()); }
  // The rows the statement affected or gave, as the statement log writes them.
  std::string affected() const;
  std::optional<std::string_view> cell(int row, int column) const;

 private:
  struct Clear {
    void operator()(PGresult* r) const { PQclear(r); }
  };
  std::unique_ptr<PGresult, Clear> result_;
};

// Takes the rows of a result one at a time, each in a result of its own; an error ends
// the handing of rows and is the statement's.
using RowHandler = std::function<common::Status(const PgResult& row)>;

// One read of a batch: what it sends and, once the batch has been read, what became of it.
struct BatchStatement {
  const std::string* sql = nullptr;
  const Params* params = nullptr;
  BatchOutcome outcome = BatchOutcome::kUnanswered;
  StatementFailure failure = StatementFailure::kOther;  // with kFailed
  std::optional<PgResult> result;                       // with kSucceeded
  common::Error error;                                  // with kFailed and kUnanswered
};

// One connection to the server in non-blocking mode, its socket watched by the event
// loop of the coroutine that uses it. One statement at a time; any thread may carry on.
class Connection {
 public:
  // Connects (see Connect). The mode is shared with the other connections of the store.
  static boost::asio::awaitable<common::Result<std::unique_ptr<Connection>>> Open(
      const ConnectionSettings& settings, std::shared_ptr<StatementMode> mode);

  // Only Open makes connections.
  class Key {
    friend class Connection;
    Key() = default;
  };
  Connection(Key, PgConn conn, std::unique_ptr<PgSocket> socket,
             std::shared_ptr<StatementMode> mode);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one statement with text parameters and reads its result in binary format,
  // prepared or unnamed as PreparedStatements says.
  boost::asio::awaitable<common::Result<PgResult>> Execute(const std::string& sql,
                                                           const Params& params);

  // Sends one statement unnamed and hands each row of its result to each as it arrives
  // (libpq's single-row mode), so that neither libpq nor the caller holds the result
  // whole; gives the number of rows. After a failure part of the rows may have been
  // handed.
  boost::asio::awaitable<common::Result<std::size_t>> ExecuteRows(const std::string& sql,
                                                                  const Params& params,
                                                                  const RowHandler& each);

  // Sends the reads in pipeline mode under one sync point, each prepared as Execute would
  // prepare it (a text once in a batch), and reads their answers in order into the statements.
  // Under one sync point the statements are one transaction. With transaction, they are sent as
  // one: their waits for locks are not bounded, and a transaction that failed only for want of
  // a prepared statement is sent again whole, once (see AfterTransaction).
  boost::asio::awaitable<void> ExecuteBatch(std::span<BatchStatement> batch,
                                            bool transaction = false);

  // Whether the connection can take a statement: takes in what the server sent while it
  // was idle and finds out whether the server has closed it.
  bool Usable();

  // Whether the last statement left the connection fit for another, as far as known
  // without reading the socket: not broken, idle outside a transaction, and without the
  // large buffers that libpq keeps for good once a statement or a row needed them.
  bool FitForReuse() const;

 private:
  common::Error Fail(std::string_view fallback);
  // The parameters as libpq takes them, their types and texts, held in place for a statement
  // of a few parameters; a large text marks the connection as grown.
  static constexpr std::size_t kBoundInPlace = 16;
  struct Bound {
    boost::container::small_vector<Oid, kBoundInPlace> types;
    boost::container::small_vector<const char*, kBoundInPlace> values;
  };
  Bound Bind(const Params& params);
  // Sends what was queued; read tells whether some of an answer may have been read.
  boost::asio::awaitable<common::Status> Flush(bool& read);
  // The next result, once it has come; none between the results of two statements.
  boost::asio::awaitable<common::Result<std::optional<PgResult>>> NextResult(bool& read);
  // Sends what was queued and reads its results: the first error or the last result.
  // With failure, tells what the error means for the statement; with rows, each row
  // that came alone goes there.
  boost::asio::awaitable<common::Result<PgResult>> Complete(StatementFailure* failure,
                                                            const RowHandler* rows = nullptr);
  // Parses, binds and executes the statement in one round trip, unnamed; with rows, in
  // single-row mode, each row going there.
  boost::asio::awaitable<common::Result<PgResult>> ExecuteUnnamed(const std::string& sql,
                                                                  const Bound& bound,
                                                                  const RowHandler* rows = nullptr);
  // Has the server forget the prepared statement of the text and types, whose plan is stale,
  // so that it is prepared anew.
  boost::asio::awaitable<common::Status> Deallocate(const std::string& sql,
                                                    std::span<const Oid> types);
  // What the prepared statements answered to the failure of a batch sent once, and the
  // statement it was of.
  struct BatchFailure {
    PreparedStatements::Then then = PreparedStatements::Then::kDeliver;
    const BatchStatement* statement = nullptr;
  };
  // One sending of ExecuteBatch's statements and the reading of their answers.
  boost::asio::awaitable<BatchFailure> SendBatch(std::span<BatchStatement> batch, bool transaction);
  boost::asio::awaitable<void> WaitReadable();
  boost::asio::awaitable<void> WaitFirstAnswer();
  boost::asio::awaitable<void> WaitWritableOrReadable();

  // Declared after conn_ so the watched socket is closed before the connection is finished.
  PgConn conn_;
  std::unique_ptr<PgSocket> socket_;
  bool broken_ = false;
  bool grown_ = false;  // libpq's buffers grew for a large statement or row
  // The last statement was read row by row: libpq keeps that mode for the first statement
  // of a pipeline, which only a statement sent out of one or a pipeline's next one resets.
  bool singleRow_ = false;
  PreparedStatements prepared_;
};

}  // namespace database
