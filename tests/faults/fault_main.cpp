// The fault tests need the server in a process of its own, to kill it, to
// lower its descriptor limit and to see its exit status. With KOVO_FAULT_SERVER
// set, this binary is that server (settings from the environment, see
// fault_support.hpp); otherwise it runs the tests.
#include "tests/faults/fault_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  if (const char* mode = std::getenv("KOVO_FAULT_SERVER"); mode && std::string_view(mode) == "1")
    faults::RunServerFromEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
