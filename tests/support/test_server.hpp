#pragma once

#include "app.hpp"
#include "common/error.hpp"

#include <cstdint>
#include <memory>

namespace test_support {

// The whole system as the process wires it, serving one test; it stops serving
// and joins its threads when it goes.
class TestServer {
 public:
  // Starts with settings such as TestDatabase::appSettings() gives: a test
  // database and a loopback port that the system picks.
  static common::Result<std::unique_ptr<TestServer>> Start(const app::Settings& settings);

  explicit TestServer(std::unique_ptr<app::Server> server);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return server_->port(); }
  std::uint16_t adminPort() const { return server_->adminPort(); }
  app::Server& server() { return *server_; }

 private:
  std::unique_ptr<app::Server> server_;
};

}  // namespace test_support
