/*
 * Installs itself as the process log's sink, cuts each entry into lines and keeps them under a
 * mutex, as threads of the server may log while a test reads.
 */
#include "tests/support/log_capture.hpp"

#include "common/process_log.hpp"

namespace test_support {

namespace {
// "2024/03/05 14:07:31 " is twenty characters.
constexpr std::size_t kStampLength = 20;
}  // namespace

LogCapture::LogCapture() {
  // An entry may hold several lines, those of one request.
  common::SetLogSink([this](std::string_view entry) {
    std::lock_guard lock(mutex_);
    // Each line keeps its line feed: "a\nb" gives "a\n" and "b".
    while (!entry.empty()) {
      const std::size_t end = entry.find('\n');
      const std::size_t size = end == std::string_view::npos ? entry.size() : end + 1;
      lines_.emplace_back(entry.substr(0, size));
      entry.remove_prefix(size);
    }
  });
}

LogCapture::~LogCapture() {
  // The sink captures this, so it must go before the object does.
  common::SetLogSink(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  // lines() returns a copy made under the lock, so the loop needs none.
  for (const std::string& line : lines()) {
    std::string m = line.size() >= kStampLength ? line.substr(kStampLength) : line;
    if (!m.empty() && m.back() == '\n') m.pop_back();
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace test_support
