#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace db_tests {

// Collects the statement-log entries written while it lives, instead of standard output.
class StatementLogCapture {
 public:
  StatementLogCapture();
  ~StatementLogCapture();
  StatementLogCapture(const StatementLogCapture&) = delete;
  StatementLogCapture& operator=(const StatementLogCapture&) = delete;

  // The entries so far, whole, with their escape sequences.
  std::vector<std::string> entries() const;
  // The entries without escape sequences.
  std::vector<std::string> plain() const;
  // The plain entries of failed statements: what a busy machine cannot cause, unlike
  // a slow entry.
  std::vector<std::string> errors() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// The text without terminal escape sequences.
std::string WithoutEscapes(const std::string& text);

}  // namespace db_tests
