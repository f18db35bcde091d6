// The test command ends with the tests that were skipped and why: scripts/skip-reasons.sh
// reads them from the JUnit file that ctest writes.
#include "tests/faults/fault_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string Reasons(const fs::path& junit) {
  faults::ChildProcess child("/bin/bash", {},
                             {std::string(KOVO_SOURCE_DIR) + "/scripts/skip-reasons.sh", junit});
  EXPECT_EQ(child.waitForExit(30s), 0) << child.output();
  return child.output();
}

// A run as ctest 3.25 writes it: a GoogleTest skip with a reason of two lines and
// characters XML escapes, a script's skip by its exit status, a skip without a reason,
// and tests that passed and failed, whose output mentions skips too.
constexpr const char* kRun = R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux-c++" tests="5" failures="1" disabled="0" skipped="3">
	<testcase name="Inbox.Adds" classname="Inbox.Adds" time="0.1" status="run">
		<system-out>[ RUN      ] Inbox.Adds
Skipped: not this one
[       OK ] Inbox.Adds (1 ms)
</system-out>
	</testcase>
	<testcase name="Startup.RealBinary" classname="Startup.RealBinary" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] Startup.RealBinary
/src/tests/startup_test.cpp:68: Skipped
Something listens on port 15432 &amp; on
&lt;8080&gt;.
[  SKIPPED ] Startup.RealBinary (0 ms)
[  SKIPPED ] 1 test, listed below:
</system-out>
	</testcase>
	<testcase name="rolling_restart" classname="rolling_restart" time="0.1" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>Skipped: needs root (unshare -n)
</system-out>
	</testcase>
	<testcase name="Quiet.Skip" classname="Quiet.Skip" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>/src/tests/quiet_test.cpp:3: Skipped

[  SKIPPED ] Quiet.Skip (0 ms)
</system-out>
	</testcase>
	<testcase name="Journal.Reads" classname="Journal.Reads" time="0.1" status="fail">
		<failure message="Failed"/>
		<system-out>/src/tests/journal_test.cpp:9: Skipped
</system-out>
	</testcase>
</testsuite>
)";

TEST(SkipReasons, EachSkippedTestWithTheReasonItGave) {
  const fs::path junit = fs::temp_directory_path() / ("kovo-skips-" + std::to_string(getpid()));
  std::ofstream(junit) << kRun;
  EXPECT_EQ(Reasons(junit),
            "Skipped, and why:\n"
            "  Startup.RealBinary: Something listens on port 15432 & on <8080>.\n"
            "  rolling_restart: needs root (unshare -n)\n"
            "  Quiet.Skip: (no reason given)\n");
  std::ofstream(junit) << R"(<testsuite tests="1" skipped="0">
	<testcase name="Inbox.Adds" classname="Inbox.Adds" time="0.1" status="run">
	</testcase>
</testsuite>
)";
  EXPECT_EQ(Reasons(junit), "");
  fs::remove(junit);
  EXPECT_EQ(Reasons(junit), "");
}

}  // namespace
