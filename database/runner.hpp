#pragma once

#include "common/error.hpp"
#include "database/batcher.hpp"
#include "database/connection.hpp"
#include "database/pools.hpp"
#include "database/store_use.hpp"
#include "database/values.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/assert/source_location.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace database {

// The error of a read by key that finds no row.
inline constexpr std::string_view kRecordNotFound = "record not found";
inline common::Error RecordNotFound() {
  return common::Error(std::string(kRecordNotFound), common::ErrorKind::NotFound);
}

// Sends each statement on a connection of the pools and writes the statement log:
// an error entry for a failure, a slow entry for a success over the threshold.
class Runner {
 public:
  // The reads of coroutines on each of the loops the pools were given go out in batches;
  // with none, each statement goes out on its own.
  explicit Runner(Pools pools);
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // where: the store code that issued the statement. With rowRequired a result without
  // rows is the error RecordNotFound().
  // Both must outlive the call: write them as locals, not as temporaries in the co_await
  // expression, where g++ 12 may destroy a temporary twice.
  boost::asio::awaitable<common::Result<PgResult>> Run(const std::string& sql, const Params& params,
                                                       boost::source_location where,
                                                       bool rowRequired = false);
  // The same for a read whose rows go to each as they arrive (see
  // Connection::ExecuteRows); gives the number of rows.
  boost::asio::awaitable<common::Result<std::size_t>> RunRows(const std::string& sql,
                                                              const Params& params,
                                                              const RowHandler& each,
                                                              boost::source_location where);

  // Sends the statements together as one transaction on one connection, each prepared as Run
  // would prepare it, and gives their results in order, or the first failure, which undid
  // them all. Each statement and its parameters must outlive the call.
  boost::asio::awaitable<common::Result<std::vector<PgResult>>> RunTogether(
      std::span<BatchStatement> statements, boost::source_location where);

  // As Run, for a statement that only reads: on a loop of the runner it may go out
  // together with other reads of that loop, yet it runs, and fails, as if alone.
  boost::asio::awaitable<common::Result<PgResult>> Read(const std::string& sql,
                                                        const Params& params,
                                                        boost::source_location where,
                                                        bool rowRequired = false);

  // Its pools, the batches of reads its loops have sent and the statements' outcomes; any
  // thread.
  StoreUse use() const;

 private:
  // Runs execute on a connection of the pools and writes the statement's entry.
  template <class T, class Execute>
  boost::asio::awaitable<common::Result<T>> Logged(const std::string& sql, const Params& params,
                                                   boost::source_location where, bool rowRequired,
                                                   const Execute& execute);
  // The statement's entry, from its result and the time it took once sent.
  template <class T>
  boost::asio::awaitable<common::Result<T>> Entered(common::Result<T> result,
                                                    std::chrono::nanoseconds took,
                                                    const std::string& sql, const Params& params,
                                                    const boost::source_location& where,
                                                    bool rowRequired);

  Pools pools_;
  std::vector<std::unique_ptr<Batcher>> batchers_;  // one for each of the pools' loops
  // Written only where a statement's entry goes to the statement log, which crosses threads
  // anyway.
  std::atomic<std::uint64_t> failed_ = 0;
  std::atomic<std::uint64_t> slow_ = 0;
};

}  // namespace database
