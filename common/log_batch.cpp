/*
 * Gathers one loop's log lines in a string so that many reach the stream under one lock.
 */
#include "common/log_batch.hpp"

#include <boost/asio/post.hpp>

namespace common {

LogBatch::LogBatch(LogStream& stream, boost::asio::io_context& loop)
    : stream_(stream), loop_(loop) {}

LogBatch::~LogBatch() {
  Hand();
}

bool LogBatch::TryAdd(std::string_view lines) {
  if (lines.size() > LogStream::kBatchMost || !stream_.TakesBatch()) {
    Hand();
    return stream_.TryWrite(lines);
  }
  if (lines_.size() + lines.size() > LogStream::kBatchMost) Hand();
  // The batch must be owned by a shared_ptr, or shared_from_this throws.
  if (lines_.empty()) boost::asio::post(loop_, [batch = shared_from_this()] { batch->Hand(); });
  lines_.append(lines);
  return true;
}

void LogBatch::Hand() {
  // A posted hand-over finds nothing when an earlier one already took its lines.
  if (lines_.empty()) return;
  stream_.Write(lines_);
  lines_.clear();
}

}  // namespace common
