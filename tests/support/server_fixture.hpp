#pragma once

#include "http/http.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/pg_cluster.hpp"
#include "tests/support/test_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

using Headers = std::vector<kovoapi::Header>;

// True when the answer is one JSON string and a line feed, as error answers are.
bool IsJsonText(const HttpResponse& reply);

bool Contains(const std::vector<std::string>& lines, const std::string& line);

// A request that must be refused: its status and either the exact answer or, when reply
// is null, a JSON string that holds names (when given).
struct RefusalCase {
  const char* name;
  const char* body;
  int status;
  const char* reply;
  const char* names;
};

// Checks the answer to one refused request as its case says.
void ExpectRefusal(const HttpResponse& reply, const RefusalCase& c);

// A test fixture with the whole system serving a fresh test database. The base is
// the gtest fixture to extend, such as a parameterised one; a derived SetUp that
// must act before the server starts does so, then calls this one, and a derived
// Configure changes the settings the server starts with.
template <class Base = ::testing::Test>
class BasicServerTest : public Base {
 protected:
  virtual void Configure(app::Settings&) {}

  void SetUp() override {
    app::Settings settings = db.appSettings();
    Configure(settings);
    auto started = TestServer::Start(settings);
    ASSERT_TRUE(started) << started.error().text();
    server = std::move(*started);
  }

  HttpResponse Call(const std::string& method, const std::string& target,
                    const std::string& body = {}, const Headers& headers = {}) {
    return Send(server->port(), method, target, body, headers);
  }

  TestDatabase db;
  std::unique_ptr<TestServer> server;
};

using ServerTest = BasicServerTest<>;

// A test fixture with the whole system serving a cluster of the test's own, for
// tests that stop the database server under it and start it again.
class OutageServerTest : public ::testing::Test {
 protected:
  void SetUp() override;

  HttpResponse Call(const std::string& method, const std::string& target,
                    const std::string& body = {}, const Headers& headers = {});

  PrivateCluster cluster;
  std::unique_ptr<TestServer> server;
};

}  // namespace test_support
