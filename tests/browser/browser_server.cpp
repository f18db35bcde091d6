// The whole system for the browser test: serves the named database of the test
// cluster (KOVO_TEST_PG_DIR) on the given address, with the access token of
// KOVO_API_TOKEN when that is set, writes "port <n>" once it listens, and stops
// when its standard input closes.
#include "app.hpp"
#include "tests/support/pg_cluster.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATABASE HOST:PORT\n", argv[0]);
    return 2;
  }
  const char* dir = std::getenv("KOVO_TEST_PG_DIR");
  if (dir == nullptr) {
    std::fprintf(stderr, "KOVO_TEST_PG_DIR is not set\n");
    return 2;
  }
  auto login = test_support::ClusterLogin::FromDirectory(dir);
  if (!login) {
    std::fprintf(stderr, "%s\n", login.error().text().c_str());
    return 1;
  }
  app::Settings settings = login->appSettings(argv[1]);
  settings.listenAddress = argv[2];
  settings.threads = 2;
  if (const char* token = std::getenv("KOVO_API_TOKEN")) settings.apiToken = token;
  auto server = app::Start(settings);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().text().c_str());
    return 1;
  }
  std::cout << "port " << (*server)->port() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  (*server)->stop();
  return 0;
}
