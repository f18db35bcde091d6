/*
 * Installs a sink for the statement log that appends each entry to a vector under a mutex, and
 * removes it on destruction, since the sink holds a pointer to this object. The readers work on
 * copies, so entries may arrive meanwhile.
 */
#include "tests/db/statement_log_capture.hpp"

#include "database/statement_log.hpp"

#include <regex>

namespace db_tests {

StatementLogCapture::StatementLogCapture() {
  database::SetStatementLogSink([this](std::string_view entry) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(entry);
  });
}

StatementLogCapture::~StatementLogCapture() {
  database::SetStatementLogSink(nullptr);
}

std::vector<std::string> StatementLogCapture::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> StatementLogCapture::plain() const {
  std::vector<std::string> out;
  for (const std::string& e : entries()) out.push_back(WithoutEscapes(e));
  return out;
}

// Whatever is not a slow entry counts as an error.
std::vector<std::string> StatementLogCapture::errors() const {
  std::vector<std::string> out;
  for (std::string& e : plain())
    if (e.find("SLOW SQL >= ") == std::string::npos) out.push_back(std::move(e));
  return out;
}

void StatementLogCapture::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::string WithoutEscapes(const std::string& text) {
  // Matches colour sequences only: "\x1b[31mred" becomes "red".
  static const std::regex escape("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, escape, "");
}

}  // namespace db_tests
