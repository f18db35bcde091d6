#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace test_support {

// Collects the process-log lines written while it lives, instead of standard error.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines so far, each without the date, time and blank in front, nor the line feed.
  std::vector<std::string> messages() const;
  // The lines so far, whole.
  std::vector<std::string> lines() const;
  // Forgets the lines so far.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace test_support
