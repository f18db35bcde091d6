/*
 * Formats the statement log's entries, coloured for a terminal, and sends them to standard output
 * through one shared stream. An entry is the head with time and position, then the message, then,
 * for statement entries, a line with the time taken, the rows and the statement. Backlog, flush
 * and sink act on that same stream, so they cover every kind of entry.
 */
#include "database/statement_log.hpp"

#include "common/log_stream.hpp"
#include "common/log_text.hpp"
#include "common/process_log.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace database {
namespace {

// ANSI colour sequences: each stays in force until kReset or another colour, so an entry must end
// its colours itself.
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kPosition = "\x1b[32m";
constexpr std::string_view kError = "\x1b[31m";
constexpr std::string_view kSlow = "\x1b[35m";
constexpr std::string_view kElapsed = "\x1b[33m";
constexpr std::string_view kRows = "\x1b[34;1m";

// Made on first use, which C++ guards against threads arriving together.
common::LogStream& Stdout() {
  static common::LogStream stream(STDOUT_FILENO);
  return stream;
}

// "\r\n", the local date and time as the process log writes it, a blank and the position.
std::string Head(const boost::source_location& where) {
  std::string entry = "\r\n";
  common::AppendLogTimeStamp(entry);
  entry.append(kPosition);
  entry.append(where.file_name());
  entry.push_back(':');
  entry.append(std::to_string(where.line()));
  entry.append(kReset);
  return entry;
}

// "[%.3fms] [rows:%v] %s"
void AppendStatementLine(std::string& entry, std::chrono::nanoseconds elapsed,
                         std::string_view rows, std::string_view statement) {
  // Room enough: a signed 64-bit count of nanoseconds is at most 13 digits of milliseconds, about
  // 23 characters with sign, decimals and brackets. 1234567 ns gives "[1.235ms] ".
  char ms[48];
  std::snprintf(ms, sizeof ms, "[%.3fms] ",
                std::chrono::duration<double, std::milli>(elapsed).count());
  entry.push_back('\n');
  entry.append(kElapsed);
  entry.append(ms);
  entry.append(kRows);
  entry.append("[rows:");
  entry.append(rows);
  entry.append("]");
  entry.append(kReset);
  entry.push_back(' ');
  entry.append(statement);
}

}  // namespace

// Not itself a coroutine: the entry is complete when the call returns, so the views passed in may
// end then, and only the writing is left to await.
boost::asio::awaitable<void> LogStatementError(const boost::source_location& where,
                                               std::string_view error,
                                               std::chrono::nanoseconds elapsed,
                                               std::string_view rows, std::string_view statement) {
  std::string entry = Head(where);
  entry.push_back(' ');
  entry.append(kError);
  entry.append(common::LogText(error));
  entry.append(kReset);
  AppendStatementLine(entry, elapsed, rows, statement);
  return Stdout().WriteWhenRoom(std::move(entry));
}

boost::asio::awaitable<void> LogSlowStatement(const boost::source_location& where,
                                              std::chrono::nanoseconds elapsed,
                                              std::string_view rows, std::string_view statement) {
  std::string entry = Head(where);
  entry.push_back(' ');
  entry.append(kSlow);
  entry.append("SLOW SQL >= ");
  // The bare count is printed before "ms", so the threshold must stay a duration in milliseconds.
  entry.append(std::to_string(kSlowStatementThreshold.count()));
  entry.append("ms");
  entry.append(kReset);
  AppendStatementLine(entry, elapsed, rows, statement);
  return Stdout().WriteWhenRoom(std::move(entry));
}

// Returns no awaitable, so code outside a coroutine can call it.
void LogOpeningFailure(const boost::source_location& where, std::string_view error) {
  std::string entry = Head(where);
  entry.push_back('\n');
  entry.append(kError);
  entry.append("[error] ");
  entry.append(kReset);
  entry.append("failed to initialize database, got error ");
  entry.append(error);
  Stdout().Write(entry);
}

common::LogStream::Backlog StatementLogBacklog() {
  return Stdout().backlog();
}

void FlushStatementLog() {
  Stdout().Flush();
}

StatementLogSink SetStatementLogSink(StatementLogSink sink) {
  return Stdout().SetSink(std::move(sink));
}

}  // namespace database
