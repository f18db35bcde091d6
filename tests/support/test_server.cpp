#include "tests/support/test_server.hpp"

#include <utility>

namespace test_support {

common::Result<std::unique_ptr<TestServer>> TestServer::Start(app::Settings settings) {
  settings.listenAddress = "127.0.0.1:0";
  // Enough threads for requests to run side by side, few enough for many tests in a row.
  settings.threads = 4;
  common::Result<std::unique_ptr<app::Server>> server = app::Start(settings);
  if (!server) return server.error();
  return std::make_unique<TestServer>(std::move(*server));
}

TestServer::TestServer(std::unique_ptr<app::Server> server) : server_(std::move(server)) {}

TestServer::~TestServer() {
  server_->stop();
}

}  // namespace test_support
