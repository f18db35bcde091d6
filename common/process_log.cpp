/*
 * Formats stamped lines and hands them to one stream on standard error, made at its first use. A
 * line is either queued at once or waits for room in a coroutine. The functions for the end of the
 * process act on every live stream, not on this one alone.
 */
#include "common/process_log.hpp"

#include "common/log_stream.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace common {
namespace {

LogStream& Stderr() {
  static LogStream stream(STDERR_FILENO);
  return stream;
}

}  // namespace

// Room for the stamp: "2024/03/05 14:02:09 " and more for years past 9999.
constexpr std::size_t kStampSize = 32;

void AppendLogTimeStamp(std::string& out) {
  // Each thread keeps the stamp of the last second it formatted: most lines come within
  // the same second, and the local time conversion takes a process-wide lock.
  thread_local std::time_t cachedSecond = -1;
  thread_local char cachedStamp[kStampSize];
  thread_local std::size_t cachedLength = 0;
  std::time_t now = std::time(nullptr);
  // Within the same second the thread's cached text is reused; the initial -1 makes its first call
  // format one.
  if (now != cachedSecond) {
    std::tm local{};
    ::localtime_r(&now, &local);
    cachedLength = std::strftime(cachedStamp, sizeof cachedStamp, "%Y/%m/%d %H:%M:%S ", &local);
    cachedSecond = now;
  }
  out.append(cachedStamp, cachedLength);
}

std::string StartLogLine(std::size_t messageSize) {
  std::string line;
  StartLogLine(line, messageSize);
  return line;
}

void StartLogLine(std::string& out, std::size_t messageSize) {
  // A stamp with a four-digit year takes 20 of the 32 bytes; the 1 is for the line feed.
  out.reserve(out.size() + kStampSize + messageSize + 1);
  AppendLogTimeStamp(out);
}

std::string FormatLogLine(std::string_view message) {
  std::string line = StartLogLine(message.size());
  line.append(message);
  line.push_back('\n');
  return line;
}

bool TryLogLines(std::string_view lines) {
  return Stderr().TryWrite(lines);
}

std::shared_ptr<LogBatch> NewLogBatch(boost::asio::io_context& loop) {
  return std::make_shared<LogBatch>(Stderr(), loop);
}

boost::asio::awaitable<void> LogLinesWhenRoom(std::string lines) {
  return Stderr().WriteWhenRoom(std::move(lines));
}

boost::asio::awaitable<void> LogWhenRoom(std::string_view message) {
  // The line is formatted at the call, not when room comes: its stamp shows the time of the call,
  // and message need not outlive it.
  return Stderr().WriteWhenRoom(FormatLogLine(message));
}

void Log(std::string_view message) {
  Stderr().Write(FormatLogLine(message));
}

void Fatal(std::string_view message) {
  Stderr().Write(FormatLogLine(message));
  // _Exit runs no destructors, so what is queued has to be written out first.
  Stderr().Flush();
  std::_Exit(1);
}

void StopLogWaits() {
  LogStream::StopWaitingAll();
}

void DropLogWaitsOn(std::span<const boost::asio::execution_context* const> loops) {
  LogStream::ForEach([loops](LogStream& stream) { stream.DropWaitingOn(loops); });
}

bool FinishLogs(std::chrono::steady_clock::time_point deadline) {
  bool written = true;
  LogStream::ForEach([&written, deadline](LogStream& stream) {
    // FlushUntil stands left of written so that each stream is flushed even after an earlier one
    // ran out of time; all share one deadline.
    written = stream.FlushUntil(deadline) && written;
  });
  if (written) return true;
  LogStream::ForEach([](LogStream& stream) { stream.SayUnwritten(); });
  return false;
}

LogSink SetLogSink(LogSink sink) {
  return Stderr().SetSink(std::move(sink));
}

LogStream::Backlog ProcessLogBacklog() {
  return Stderr().backlog();
}

}  // namespace common
