/*
 * Runs a pgbouncer for one test through a shell script and hands out a TestDatabase's settings
 * with the port changed to the pooler's. The constructor makes a directory, starts the pooler and
 * reads its port; the destructor stops it and deletes the directory.
 */
#include "tests/support/pooler.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {

namespace {

const char* const kScript = KOVO_SOURCE_DIR "/scripts/test-pgbouncer.sh";

// True only when the script ran and exited with 0; the caller decides whether a failure throws or
// is printed.
bool RunScript(const std::string& arguments) {
  const std::string line = "bash '" + std::string(kScript) + "' " + arguments;
  const int status = std::system(line.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Pooler::Pooler(int serverConnections) {
  const char* cluster = std::getenv("KOVO_TEST_PG_DIR");
  if (cluster == nullptr || *cluster == '\0') {
    throw std::runtime_error("KOVO_TEST_PG_DIR is not set: run the tests through ctest.");
  }
  std::string pattern = std::filesystem::temp_directory_path() / "kovo-pooler.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  dir_ = pattern;
  if (!RunScript("start '" + dir_.string() + "' '" + cluster + "' " +
                 std::to_string(serverConnections))) {
    // No destructor follows a throwing constructor, so whatever did start is stopped here. The
    // result is ignored, as there may be nothing to stop.
    RunScript("stop '" + dir_.string() + "'");
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("The test pgbouncer did not start.");
  }
  std::ifstream in(dir_ / "port");
  unsigned port = 0;
  in >> port;
  port_ = static_cast<std::uint16_t>(port);
}

Pooler::~Pooler() {
  if (!RunScript("stop '" + dir_.string() + "'")) {
    std::fprintf(stderr, "Could not stop the test pgbouncer in %s.\n", dir_.c_str());
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// Host, user, password and database name stay those of the cluster, so the pooler has to accept
// them unchanged.
database::ConnectionSettings Pooler::settings(const TestDatabase& db) const {
  database::ConnectionSettings settings = db.settings();
  settings.port = port_;
  return settings;
}

app::Settings Pooler::appSettings(const TestDatabase& db) const {
  app::Settings settings = db.appSettings();
  settings.dbPort = port_;
  return settings;
}

}  // namespace test_support
