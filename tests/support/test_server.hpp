#pragma once

#include "app.hpp"
#include "common/error.hpp"

#include <cstdint>
#include <memory>

namespace test_support {

// The whole system as the process wires it, serving one test on a free loopback
// port; it stops serving and joins its threads when it goes.
class TestServer {
 public:
  // Starts on the settings' database, listening on 127.0.0.1 at a port the
  // system picks, with a few event-loop threads.
  static common::Result<std::unique_ptr<TestServer>> Start(app::Settings settings);

  explicit TestServer(std::unique_ptr<app::Server> server);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<app::Server> server_;
};

}  // namespace test_support
