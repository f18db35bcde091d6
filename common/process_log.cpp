#include "common/process_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace common {
namespace {

void WriteToStderr(std::string_view line) {
  // One write per line where the kernel allows, so lines from other threads never interleave.
  while (!line.empty()) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct Logger {
  std::mutex mutex;
  LogSink sink = WriteToStderr;
};

Logger& TheLogger() {
  static Logger logger;
  return logger;
}

void Emit(const std::string& line) {
  Logger& logger = TheLogger();
  std::lock_guard lock(logger.mutex);
  logger.sink(line);
}

}  // namespace

std::string FormatLogLine(std::string_view message) {
  // Each thread keeps the stamp of the last second it formatted: most lines come within
  // the same second, and the local time conversion takes a process-wide lock. A time zone
  // set while running (tzset) shows from the next second on.
  thread_local std::time_t cachedSecond = -1;
  thread_local char cachedStamp[32];
  thread_local std::size_t cachedLength = 0;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm local{};
    ::localtime_r(&now, &local);
    cachedLength = std::strftime(cachedStamp, sizeof cachedStamp, "%Y/%m/%d %H:%M:%S ", &local);
    cachedSecond = now;
  }
  std::string line;
  line.reserve(cachedLength + message.size() + 1);
  line.append(cachedStamp, cachedLength);
  line.append(message);
  line.push_back('\n');
  return line;
}

void Log(std::string_view message) {
  Emit(FormatLogLine(message));
}

void Fatal(std::string_view message) {
  Emit(FormatLogLine(message));
  std::_Exit(1);
}

LogSink SetLogSink(LogSink sink) {
  Logger& logger = TheLogger();
  std::lock_guard lock(logger.mutex);
  LogSink previous = std::move(logger.sink);
  logger.sink = sink ? std::move(sink) : LogSink(WriteToStderr);
  return previous;
}

}  // namespace common
