#pragma once

#include "database/models/inbox.hpp"
#include "database/pgDatabase.hpp"
#include "service/datastore/dataStore.hpp"
#include "tests/db/statement_log_capture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/run_async.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <any>
#include <memory>
#include <string>
#include <vector>

namespace db_tests {

using Lines = std::vector<std::string>;

// Whether the text holds the part, saying which when it does not.
inline testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << text << "\" lacks \"" << part << "\"";
}

// The list in a fixed order, for comparing lists that the database gives in its own order.
template <class T, class Less>
std::vector<T> Sorted(std::vector<T> list, Less less) {
  std::sort(list.begin(), list.end(), less);
  return list;
}

// The notes the store hands, in its order, or its failure.
inline boost::asio::awaitable<common::Result<std::vector<models::Inbox>>> ReadInbox(
    service::DataStore& store) {
  std::vector<models::Inbox> notes;
  const service::DataStore::RowSink each = [&notes](std::any row) {
    notes.push_back(std::any_cast<models::Inbox>(std::move(row)));
  };
  const common::Status read = co_await store.GetInboxItems(each);
  if (!read) co_return read.error();
  co_return notes;
}

// A fresh database, the two logs captured, and an event loop of four threads on which
// the store runs; the store is opened (and so migrated) by open().
class StoreTest : public testing::Test {
 protected:
  static constexpr unsigned kThreads = 4;

  template <class T>
  T Run(boost::asio::awaitable<T> work) {
    return test_support::RunAsync(io_, std::move(work), kThreads);
  }

  service::DataStore& open(database::ConnectionSettings settings) {
    auto store = Run(database::NewPgDatabase(std::move(settings), {}));
    if (!store) throw std::runtime_error("the store did not open: " + store.error().text());
    store_ = std::move(*store);
    return *store_;
  }
  service::DataStore& open() { return open(db_.settings()); }

  // The io_context goes last: the store's sockets belong to it.
  boost::asio::io_context io_{static_cast<int>(kThreads)};
  test_support::TestDatabase db_;
  test_support::LogCapture log_;
  StatementLogCapture statements_;
  std::shared_ptr<service::DataStore> store_;
};

}  // namespace db_tests
