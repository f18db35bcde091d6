#include "database/connection.hpp"

#include "common/socket_readiness.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/execution/context_as.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

namespace database {
namespace {

namespace asio = boost::asio;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool Succeeded(const PGresult* r) {
  ExecStatusType s = PQresultStatus(r);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

StatementFailure FailureOf(const PGresult* r) {
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  return ClassifyFailure(state ? state : "");
}

}  // namespace

std::string PgResult::affected() const {
  if (PQresultStatus(result_.get()) == PGRES_TUPLES_OK) return std::to_string(rows());
  std::string n = PQcmdTuples(result_.get());
  return n.empty() ? "-" : n;
}

std::optional<std::string_view> PgResult::cell(int row, int column) const {
  if (PQgetisnull(result_.get(), row, column)) return std::nullopt;
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

asio::awaitable<common::Result<std::unique_ptr<Connection>>> Connection::Open(
    const ConnectionSettings& settings, std::shared_ptr<StatementMode> mode) {
  auto connected = co_await Connect(settings);
  if (!connected) co_return connected.error();
  co_return std::make_unique<Connection>(Key{}, std::move(connected->conn),
                                         std::move(connected->socket), std::move(mode));
}

Connection::Connection(Key, PgConn conn, std::unique_ptr<PgSocket> socket,
                       std::shared_ptr<StatementMode> mode)
    : conn_(std::move(conn)), socket_(std::move(socket)), prepared_(std::move(mode)) {}

Connection::~Connection() = default;

common::Error Connection::Fail(std::string_view fallback) {
  broken_ = true;
  std::string text = OneLine(PQerrorMessage(conn_.get()));
  return common::Error(text.empty() ? std::string(fallback) : text);
}

// Peeking succeeds at once when data is already waiting, which a readiness wait on the
// edge-triggered loop would miss.
asio::awaitable<void> Connection::WaitReadable() {
  char byte = 0;
  co_await socket_->async_receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, kTuple);
}

// Right after a statement went out, nothing of its answer can have been read or reported
// yet. On the loop that watches the socket, which reports readiness only between the
// handlers it runs, a wait for new bytes then cannot miss the answer and costs no system
// call of its own; the peek, tried at once, would find nothing and read again when the
// answer came. A coroutine of another loop peeks.
asio::awaitable<void> Connection::WaitFirstAnswer() {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  if (&asio::query(ex, asio::execution::context_as<asio::execution_context&>) !=
      &asio::query(socket_->get_executor(),
                   asio::execution::context_as<asio::execution_context&>)) {
    co_await WaitReadable();
    co_return;
  }
  co_await common::AsyncAwaitNewBytes(*socket_, kTuple);
}

// While a statement is being sent the server may answer and wait for its answer to be
// read before it reads on.
asio::awaitable<void> Connection::WaitWritableOrReadable() {
  using namespace asio::experimental::awaitable_operators;
  co_await (WaitWritable(*socket_) || WaitReadable());
}

namespace {

// libpq's buffers take the size of the largest message sent or received and keep it as
// long as the connection lives: past this size, the connection is closed after its
// statement, so that a burst of large requests leaves no memory behind.
constexpr std::size_t kLargeMessage = 1u << 20;

bool HasLargeRow(const PGresult* result) {
  if (PQresultMemorySize(result) <= kLargeMessage) return false;
  const int columns = PQnfields(result);
  for (int row = 0, rows = PQntuples(result); row < rows; ++row) {
    std::size_t size = 0;
    for (int column = 0; column < columns; ++column)
      size += static_cast<std::size_t>(PQgetlength(result, row, column));
    if (size > kLargeMessage) return true;
  }
  return false;
}

}  // namespace

Connection::Bound Connection::Bind(const Params& params) {
  Bound bound;
  auto& [types, values] = bound;
  types.reserve(params.size());
  values.reserve(params.size());
  std::size_t sent = 0;
  for (const Param& p : params) {
    types.push_back(p.oid);
    values.push_back(p.text ? p.text->c_str() : nullptr);
    if (p.text) sent += p.text->size();
  }
  if (sent > kLargeMessage) grown_ = true;
  return bound;
}

asio::awaitable<common::Result<PgResult>> Connection::Execute(const std::string& sql,
                                                              const Params& params) {
  if (broken_) co_return common::Error("the database connection is broken");
  singleRow_ = false;
  const Bound bound = Bind(params);
  const auto& [types, values] = bound;
  const int count = static_cast<int>(params.size());
  using Send = PreparedStatements::Send;
  using Then = PreparedStatements::Then;
  for (bool retried = false;; retried = true) {
    const PreparedStatements::Use use = prepared_.Plan(sql, types);
    if (use.send == Send::kUnnamed) co_return co_await ExecuteUnnamed(sql, bound);
    StatementFailure failure = StatementFailure::kOther;
    if (use.send == Send::kPrepare) {
      if (!PQsendPrepare(conn_.get(), use.name->c_str(), sql.c_str(), count, types.data())) {
        co_return Fail("could not send the statement");
      }
      auto done = co_await Complete(&failure);
      if (prepared_.Prepared(sql, done ? std::nullopt : std::optional(failure)) ==
          Then::kSendUnnamed)
        continue;
      if (!done) co_return done.error();
    }
    if (!PQsendQueryPrepared(conn_.get(), use.name->c_str(), count, values.data(), nullptr, nullptr,
                             1)) {
      co_return Fail("could not send the statement");
    }
    auto result = co_await Complete(&failure);
    const Then then = prepared_.Executed(sql, result ? std::nullopt : std::optional(failure));
    if (then == Then::kSendUnnamed) continue;
    if (then != Then::kPrepareAgain || retried) co_return result;
    if (auto forgotten = co_await Deallocate(sql, types); !forgotten) co_return forgotten.error();
  }
}

asio::awaitable<common::Status> Connection::Deallocate(const std::string& sql,
                                                       std::span<const Oid> types) {
  const std::string forget = "DEALLOCATE " + PreparedName(sql, types);
  prepared_.Forget(sql);
  if (!PQsendQuery(conn_.get(), forget.c_str())) co_return Fail("could not send the statement");
  auto forgotten = co_await Complete(nullptr);
  if (!forgotten) co_return forgotten.error();
  co_return common::Status{};
}

asio::awaitable<common::Result<PgResult>> Connection::ExecuteUnnamed(const std::string& sql,
                                                                     const Bound& bound,
                                                                     const RowHandler* rows) {
  if (!PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(bound.types.size()),
                         bound.types.data(), bound.values.data(), nullptr, nullptr, 1) ||
      (rows && !PQsetSingleRowMode(conn_.get()))) {
    co_return Fail("could not send the statement");
  }
  co_return co_await Complete(nullptr, rows);
}

asio::awaitable<common::Result<std::size_t>> Connection::ExecuteRows(const std::string& sql,
                                                                     const Params& params,
                                                                     const RowHandler& each) {
  if (broken_) co_return common::Error("the database connection is broken");
  const Bound bound = Bind(params);
  std::size_t rows = 0;
  singleRow_ = true;
  const RowHandler counted = [&](const PgResult& row) {
    ++rows;
    return each(row);
  };
  auto done = co_await ExecuteUnnamed(sql, bound, &counted);
  if (!done) co_return done.error();
  co_return rows;
}

// read: whether some of the answer may have been read: libpq may then have left the rest
// in the socket, which no readiness wait would report.
asio::awaitable<common::Status> Connection::Flush(bool& read) {
  for (;;) {
    int flushed = PQflush(conn_.get());
    if (flushed == 0) co_return common::Status{};
    if (flushed < 0) co_return Fail("could not send the statement");
    co_await WaitWritableOrReadable();
    read = true;
    if (!PQconsumeInput(conn_.get())) co_return Fail("could not read from the server");
  }
}

asio::awaitable<common::Result<std::optional<PgResult>>> Connection::NextResult(bool& read) {
  while (PQisBusy(conn_.get())) {
    if (read) {
      co_await WaitReadable();
    } else {
      co_await WaitFirstAnswer();
    }
    read = true;
    if (!PQconsumeInput(conn_.get())) co_return Fail("could not read from the server");
  }
  PGresult* next = PQgetResult(conn_.get());
  if (!next) co_return std::nullopt;
  co_return std::optional<PgResult>(std::in_place, next);
}

asio::awaitable<common::Result<PgResult>> Connection::Complete(StatementFailure* failure,
                                                               const RowHandler* rows) {
  bool read = false;
  if (auto flushed = co_await Flush(read); !flushed) co_return flushed.error();
  std::optional<PgResult> result;
  std::optional<common::Error> error;
  for (;;) {
    auto owned = co_await NextResult(read);
    if (!owned) co_return owned.error();
    if (!*owned) break;
    const PGresult* next = (*owned)->get();
    if (error) continue;
    if (rows && PQresultStatus(next) == PGRES_SINGLE_TUPLE) {
      if (HasLargeRow(next)) grown_ = true;
      if (common::Status handled = (*rows)(**owned); !handled) error.emplace(handled.error());
      continue;
    }
    if (Succeeded(next)) {
      if (HasLargeRow(next)) grown_ = true;
      result.emplace(std::move(**owned));
    } else {
      if (failure) *failure = FailureOf(next);
      error.emplace(OneLine(PQresultErrorMessage(next)));
    }
  }
  if (PQstatus(conn_.get()) == CONNECTION_BAD) broken_ = true;
  if (error) co_return *error;
  if (!result) co_return Fail("the server gave no result");
  co_return std::move(*result);
}

asio::awaitable<void> Connection::ExecuteBatch(std::span<BatchStatement> batch, bool transaction) {
  if (!transaction) {
    co_await SendBatch(batch, false);
    co_return;
  }
  for (bool sentAgain = false;; sentAgain = true) {
    const BatchFailure failed = co_await SendBatch(batch, true);
    if (AfterTransaction(failed.then, sentAgain) == TransactionStep::kDeliver) co_return;
    if (failed.then == PreparedStatements::Then::kPrepareAgain) {
      const BatchStatement& stale = *failed.statement;
      const Bound bound = Bind(*stale.params);
      if (auto forgotten = co_await Deallocate(*stale.sql, bound.types); !forgotten) co_return;
    }
    for (BatchStatement& s : batch) {
      BatchStatement again;
      again.sql = s.sql;
      again.params = s.params;
      s = std::move(again);
    }
  }
}

asio::awaitable<Connection::BatchFailure> Connection::SendBatch(std::span<BatchStatement> batch,
                                                                bool transaction) {
  // Every read still without answer fails with the connection, and no text whose prepare is
  // unanswered is prepared.
  auto unanswered = [this, batch](const common::Error& error) {
    prepared_.Unanswered();
    for (BatchStatement& s : batch)
      if (s.outcome == BatchOutcome::kUnanswered) s.error = error;
    return BatchFailure{};
  };
  if (broken_) co_return unanswered(common::Error("the database connection is broken"));
  if (!PQenterPipelineMode(conn_.get())) co_return unanswered(Fail("could not send the statement"));
  // An empty statement goes first to end the row-by-row mode of the statement before.
  const bool reset = std::exchange(singleRow_, false);
  if (reset && !PQsendQueryParams(conn_.get(), "", 0, nullptr, nullptr, nullptr, nullptr, 1))
    co_return unanswered(Fail("could not send the statement"));
  using Send = PreparedStatements::Send;
  // Queues a statement, prepared as Execute would prepare it; send tells how it went.
  auto queue = [this](const std::string& sql, const Params& params, Send& send) {
    const auto [types, values] = Bind(params);
    const int count = static_cast<int>(types.size());
    const PreparedStatements::Use use = prepared_.Plan(sql, types);
    send = use.send;
    if (use.send == Send::kUnnamed) {
      return PQsendQueryParams(conn_.get(), sql.c_str(), count, types.data(), values.data(),
                               nullptr, nullptr, 1) == 1;
    }
    if (use.send == Send::kPrepare &&
        !PQsendPrepare(conn_.get(), use.name->c_str(), sql.c_str(), count, types.data()))
      return false;
    return PQsendQueryPrepared(conn_.get(), use.name->c_str(), count, values.data(), nullptr,
                               nullptr, 1) == 1;
  };
  // The batch's reads wait for a lock only briefly, so that one whose table is locked holds up
  // none of the others (see AfterBatch): the setting holds until the sync point. A
  // transaction's statements are one piece and wait for their locks as any statement.
  BatchStatement bound;
  bound.sql = &BatchLockBound().sql;
  bound.params = &BatchLockBound().params;
  Send boundSend = Send::kUnnamed;
  if (!transaction && !queue(*bound.sql, *bound.params, boundSend))
    co_return unanswered(Fail("could not send the statement"));
  std::vector<Send> sends(batch.size(), Send::kUnnamed);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!queue(*batch[i].sql, *batch[i].params, sends[i]))
      co_return unanswered(Fail("could not send the statement"));
  }
  if (!PQpipelineSync(conn_.get())) co_return unanswered(Fail("could not send the statement"));
  bool read = false;
  if (auto flushed = co_await Flush(read); !flushed) co_return unanswered(flushed.error());
  // The results of a statement end with none; the batch ends with its sync point.
  auto next = [this, &read]() -> asio::awaitable<common::Result<PgResult>> {
    auto result = co_await NextResult(read);
    if (!result) co_return result.error();
    if (*result) {
      auto end = co_await NextResult(read);
      if (!end) co_return end.error();
      if (!*end) co_return std::move(**result);
    }
    co_return Fail("the server gave no result");
  };
  auto record = [](BatchStatement& s, const PGresult* r) {
    if (s.outcome != BatchOutcome::kUnanswered) return;
    switch (PQresultStatus(r)) {
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
        return;
      case PGRES_PIPELINE_ABORTED:
        s.outcome = BatchOutcome::kAborted;
        return;
      default:
        s.outcome = BatchOutcome::kFailed;
        s.failure = FailureOf(r);
        s.error = common::Error(OneLine(PQresultErrorMessage(r)));
    }
  };
  if (reset) {
    auto empty = co_await next();
    if (!empty) co_return unanswered(empty.error());
    if (PQresultStatus(empty->get()) != PGRES_EMPTY_QUERY)
      co_return unanswered(Fail("the server gave no result"));
  }
  // What a failure recorded in the statement is, for the prepared statements: an aborted
  // one did not run.
  auto failureOf = [](const BatchStatement& s) -> std::optional<StatementFailure> {
    if (s.outcome == BatchOutcome::kUnanswered) return std::nullopt;
    return s.outcome == BatchOutcome::kFailed ? s.failure : StatementFailure::kOther;
  };
  // Reads the answers of a statement and its prepare into it; an error when the connection
  // failed. A read whose prepared statement failed is sent again on its own (AfterBatch),
  // where Execute recovers as the prepared statements say; a transaction is sent again whole
  // (AfterTransaction), as what they said of its failure tells.
  BatchFailure failed;
  auto told = [&failed](const BatchStatement& s, PreparedStatements::Then then) {
    if (then == PreparedStatements::Then::kDeliver) return;
    failed.then = then;
    failed.statement = &s;
  };
  auto answer = [&](BatchStatement& s, Send send) -> asio::awaitable<common::Status> {
    if (send == Send::kPrepare) {
      auto done = co_await next();
      if (!done) co_return done.error();
      record(s, done->get());
      told(s, prepared_.Prepared(*s.sql, failureOf(s)));
    }
    const bool ran = s.outcome == BatchOutcome::kUnanswered;
    auto result = co_await next();
    if (!result) co_return result.error();
    record(s, result->get());
    if (ran && send != Send::kUnnamed && s.outcome == BatchOutcome::kFailed)
      told(s, prepared_.Executed(*s.sql, s.failure));
    if (s.outcome != BatchOutcome::kUnanswered) co_return common::Status{};
    if (HasLargeRow(result->get())) grown_ = true;
    s.outcome = BatchOutcome::kSucceeded;
    s.result.emplace(std::move(*result));
    co_return common::Status{};
  };
  if (!transaction) {
    // Failed, the bound aborts the reads, which are sent again on their own; one that failed
    // for a pooler that lost its prepared statement has made the connections send unnamed,
    // so that it does not do so to every batch after.
    if (auto read = co_await answer(bound, boundSend); !read) co_return unanswered(read.error());
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (auto read = co_await answer(batch[i], sends[i]); !read) co_return unanswered(read.error());
  }
  auto synced = co_await NextResult(read);
  if (!synced) co_return unanswered(synced.error());
  if (!*synced || PQresultStatus((*synced)->get()) != PGRES_PIPELINE_SYNC ||
      !PQexitPipelineMode(conn_.get())) {
    Fail("the server gave no result");
  }
  if (PQstatus(conn_.get()) == CONNECTION_BAD) broken_ = true;
  co_return failed;
}

bool Connection::FitForReuse() const {
  return !broken_ && !grown_ && PQstatus(conn_.get()) == CONNECTION_OK &&
         PQtransactionStatus(conn_.get()) == PQTRANS_IDLE;
}

bool Connection::Usable() {
  if (!FitForReuse()) return false;
  PQisBusy(conn_.get());  // parses what came in; a message of the idle server goes to the receiver
  if (PQstatus(conn_.get()) != CONNECTION_OK) return false;
  const int fd = PQsocket(conn_.get());
  char byte = 0;
  // Most often the server sent nothing while the connection was idle: one peek tells.
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (!PQconsumeInput(conn_.get())) {
    broken_ = true;
    return false;
  }
  PQisBusy(conn_.get());
  if (PQstatus(conn_.get()) != CONNECTION_OK) return false;
  // A server that ends the connection sends its reason first and then closes.
  n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    broken_ = true;
    return false;
  }
  return true;
}

}  // namespace database
