#pragma once

#include <functional>
#include <mutex>
#include <string_view>

namespace common {

// A stream of whole entries, such as the lines of a log. Each entry reaches the sink in
// one call under a lock, so entries of concurrent writers never mix. The default sink
// writes to a file descriptor.
class LogStream {
 public:
  using Sink = std::function<void(std::string_view entry)>;

  explicit LogStream(int fd);

  void Write(std::string_view entry);

  // Sends later entries to sink instead (tests read them so); none restores the
  // descriptor. Gives the previous sink.
  Sink SetSink(Sink sink);

 private:
  Sink ToDescriptor() const;

  const int fd_;
  std::mutex mutex_;
  Sink sink_;
};

}  // namespace common
