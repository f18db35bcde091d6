#include "common/log_stream.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace common {

LogStream::LogStream(int fd) : fd_(fd), sink_(ToDescriptor()) {}

LogStream::Sink LogStream::ToDescriptor() const {
  return [fd = fd_](std::string_view entry) {
    // One write per entry where the kernel allows; a log has nowhere to report its own
    // failure, so other errors drop the rest.
    while (!entry.empty()) {
      ssize_t n = ::write(fd, entry.data(), entry.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      entry.remove_prefix(static_cast<std::size_t>(n));
    }
  };
}

void LogStream::Write(std::string_view entry) {
  std::lock_guard lock(mutex_);
  sink_(entry);
}

LogStream::Sink LogStream::SetSink(Sink sink) {
  std::lock_guard lock(mutex_);
  Sink previous = std::move(sink_);
  sink_ = sink ? std::move(sink) : ToDescriptor();
  return previous;
}

}  // namespace common
