#pragma once

#include "common/log_stream.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/assert/source_location.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace database {

// A statement that succeeds but takes longer than this is written as slow.
inline constexpr std::chrono::milliseconds kSlowStatementThreshold{200};

// The statement log: failed and slow statements, each entry written whole to
// standard output, separate from the process log, by a thread of its own from a
// bounded queue. The entry of a statement is formed at once and queued once the
// queue has room (see common::LogStream::WriteWhenRoom); the opening failure is
// queued at once.
boost::asio::awaitable<void> LogStatementError(const boost::source_location& where,
                                               std::string_view error,
                                               std::chrono::nanoseconds elapsed,
                                               std::string_view rows, std::string_view statement);
boost::asio::awaitable<void> LogSlowStatement(const boost::source_location& where,
                                              std::chrono::nanoseconds elapsed,
                                              std::string_view rows, std::string_view statement);
void LogOpeningFailure(const boost::source_location& where, std::string_view error);

// Where finished entries go. Tests swap it to read what was logged; the default
// writes to standard output. Returns the previous sink.
using StatementLogSink = std::function<void(std::string_view entry)>;
StatementLogSink SetStatementLogSink(StatementLogSink sink);

// What the statement log's queue holds now (see common::LogStream::backlog).
common::LogStream::Backlog StatementLogBacklog();

// Returns once every entry queued so far has reached standard output: a process that
// ends at once (common::Fatal) calls it first, or its last entries would be lost.
void FlushStatementLog();

}  // namespace database
