/*
 * Checks the steps from a process's cgroup list to the files that hold its memory limits, and from
 * such a file's text to a number of bytes, then that the running process gets a plausible limit.
 */
#include "common/memory_limit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace common {
namespace {

// Files come in the order of the lines, so a v1 memory group precedes the unified one here. The
// controller name must match whole: "memoryless" gives nothing.
TEST(MemoryLimit, FindsTheLimitFilesOfTheProcessCgroups) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"v2",
       "0::/system.slice/kovo.service\n",
       {"/sys/fs/cgroup/system.slice/kovo.service/memory.max"}},
      {"v2 root", "0::/\n", {"/sys/fs/cgroup/memory.max"}},
      {"v1 among others",
       "5:devices:/\n4:memory:/box/7\n3:cpu,cpuacct:/box/7\n0::/\n",
       {"/sys/fs/cgroup/memory/box/7/memory.limit_in_bytes", "/sys/fs/cgroup/memory.max"}},
      {"v1 named hierarchy is not memory", "9:name=systemd:/\n1:memoryless:/x\n", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CgroupLimitFiles(c.text), c.files);
  }
}

TEST(MemoryLimit, ReadsALimitOrNone) {
  struct Case {
    const char* text;
    std::optional<std::size_t> limit;
  };
  // The first value is 3 GiB, too large for 32 bits. The v1 value is 2^63 - 4096, a number that
  // has to be read as no limit.
  const std::vector<Case> cases = {
      {"3221225472\n", 3221225472u},
      {"max\n", std::nullopt},
      {"9223372036854771712\n", std::nullopt},  // v1 without a limit
      {"", std::nullopt},
      {"12x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMemoryLimit(c.text), c.limit) << c.text;
}

TEST(MemoryLimit, TheProcessHasSome) {
  EXPECT_GT(ProcessMemoryLimit(), std::size_t{1} << 24);
}

}  // namespace
}  // namespace common
