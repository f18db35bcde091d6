#pragma once

#include "common/log_stream.hpp"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace common {

// The request lines of one event loop that a single thread runs, handed to a log stream in
// batches. Adding a line takes no lock and writes no memory that another loop writes; the
// first line of a batch posts its hand-over to the loop, which runs once the handlers ready
// with it have run, so a busy loop hands over the lines of all the requests it answered in
// one turn at once. The lines of one loop keep their order. A batch is taken only while the
// stream has room for it without waiting (see LogStream::TakesBatch); otherwise the batch so
// far is handed over and the lines are tried as TryWrite does, so that a request that must
// wait for room waits after the lines before it. What is left goes to the stream when the
// batch goes: it lives as long as the handler posted for it, or the loop's work that holds it.
class LogBatch : public std::enable_shared_from_this<LogBatch> {
 public:
  LogBatch(LogStream& stream, boost::asio::io_context& loop);
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  // On the loop's thread: the lines, whole, go to the batch or to the stream now; false when
  // they would have to wait for room (see LogStream::TryWrite).
  bool TryAdd(std::string_view lines);

 private:
  // Queues what the batch holds.
  void Hand();

  LogStream& stream_;
  boost::asio::io_context& loop_;
  std::string lines_;
};

}  // namespace common
