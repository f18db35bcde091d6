#pragma once

#include "common/log_batch.hpp"
#include "common/log_stream.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace common {

// The process log: each line is the local date and time, a blank, the message
// and a line feed, written whole to standard error even under concurrency, by a
// thread of its own from a bounded queue. Log queues the line at once, also when
// the queue is full: for lines that come rarely or from outside the event loops.
void Log(std::string_view message);

// A line built in place, for the line of every request: StartLogLine gives the stamp with
// room for a message of about messageSize bytes (and its line feed), the caller appends the
// message and the line feed.
std::string StartLogLine(std::size_t messageSize);
// The same after the lines that out holds, in its room.
void StartLogLine(std::string& out, std::size_t messageSize);

// Whole lines, each with its stamp and line feed (see FormatLogLine), that a request gave:
// TryLogLines queues them as Log does when the queue has room for them now, and is false
// when it has not; LogLinesWhenRoom queues them once it has (see LogStream::WriteWhenRoom),
// so that a reader that stops reading holds up the requests, never the threads that serve
// them.
bool TryLogLines(std::string_view lines);
boost::asio::awaitable<void> LogLinesWhenRoom(std::string lines);
// A batch of such lines for an event loop that one thread runs: its TryAdd is TryLogLines
// without a lock (see LogBatch).
std::shared_ptr<LogBatch> NewLogBatch(boost::asio::io_context& loop);
// The line of the message as Log writes it, queued once the queue has room for it: for lines
// of a coroutine that a client can make come as often as it likes.
boost::asio::awaitable<void> LogWhenRoom(std::string_view message);

// What the process log's queue holds now (see LogStream::backlog).
LogStream::Backlog ProcessLogBacklog();

// Writes the line as Log does, then ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

// What a process does with its logs (this one and every other stream, see LogStream) as it
// stops: StopLogWaits lets every line waiting for room in, and from then on none waits;
// DropLogWaitsOn ends the coroutines still waiting on event loops that are about to go,
// queueing their lines; FinishLogs writes out what is queued, waiting until the deadline at
// most, and is true when all is written. Otherwise it tries, without waiting, to say how many
// lines were not written, and the process must end without destroying the logs (std::_Exit),
// for their threads may be stuck in writing to a reader that is gone.
void StopLogWaits();
void DropLogWaitsOn(std::span<const boost::asio::execution_context* const> loops);
bool FinishLogs(std::chrono::steady_clock::time_point deadline);

// Formats the line that Log writes for the given message at the current time.
std::string FormatLogLine(std::string_view message);

// Appends the local date and time and a blank, as every log line and entry starts:
// "2024/03/05 14:02:09 ". A time zone set while running (tzset) shows from the next
// second on.
void AppendLogTimeStamp(std::string& out);

// Where finished lines go. Tests swap it to read what was logged; the default
// writes to standard error. Returns the previous sink.
using LogSink = std::function<void(std::string_view line)>;
LogSink SetLogSink(LogSink sink);

}  // namespace common
