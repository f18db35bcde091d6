/*
 * Starts the application from the given settings and wraps the running server, whose stop is then
 * tied to the wrapper's destruction; a failed start comes back as the error and no wrapper is
 * made.
 */
#include "tests/support/test_server.hpp"

#include <utility>

namespace test_support {

common::Result<std::unique_ptr<TestServer>> TestServer::Start(const app::Settings& settings) {
  common::Result<std::unique_ptr<app::Server>> server = app::Start(settings);
  if (!server) return server.error();
  return std::make_unique<TestServer>(std::move(*server));
}

TestServer::TestServer(std::unique_ptr<app::Server> server) : server_(std::move(server)) {}

TestServer::~TestServer() {
  server_->stop();
}

}  // namespace test_support
