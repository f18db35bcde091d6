/*
 * Checks how cgroup text and the affinity mask become a count of CPUs. Most tests feed literal
 * text to the parsers of quotas, group paths and mounts, for cgroup v2 and v1, so their outcome
 * does not depend on the machine. The last test reads the real affinity mask and compares
 * UsableCpus with it, so it needs at least one CPU that a thread may be pinned to.
 */
#include "common/cpu_budget.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace common {
namespace {

struct QuotaCase {
  const char* text;
  std::optional<unsigned> cpus;
};

// The text is the quota, then the period, and the count is their quotient rounded up: 150000 over
// 100000 gives 2, and 1 over 100000 still gives 1. A missing or zero period, a sign or an exponent
// gives no count rather than a wrong one.
TEST(CpuBudget, ReadsTheQuotaOfCpuMax) {
  const std::vector<QuotaCase> cases = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u},
      {"150000 100000\n", 2u},  // part of a CPU counts as a whole one
      {"50000 100000\n", 1u},         {"1 100000", 1u},
      {"600000 100000", 6u},          {"", std::nullopt},
      {"200000", std::nullopt},       {"200000 0", std::nullopt},
      {"-1 100000", std::nullopt},    {"2e5 100000", std::nullopt},
  };
  for (const QuotaCase& c : cases) EXPECT_EQ(CpusOfQuota(c.text), c.cpus) << '"' << c.text << '"';
}

struct BudgetCase {
  unsigned affinity;
  std::vector<std::string> quotas;
  unsigned cpus;
};

// With affinity 15 and quotas worth 4 and 3 CPUs the budget is 3. Text that is no quota sets no
// limit, and an affinity of 0 still gives 1, so the result can serve as a thread count.
TEST(CpuBudget, TakesTheSmallestOfAffinityAndQuotas) {
  const std::vector<BudgetCase> cases = {
      {15, {}, 15},
      {6, {"max 100000\n"}, 6},
      {15, {"200000 100000\n"}, 2},
      {2, {"800000 100000\n"}, 2},
      // A limit set on a group above the process's own.
      {15, {"max 100000\n", "300000 100000\n", "max 100000\n"}, 3},
      {15, {"400000 100000\n", "300000 100000\n"}, 3},
      {15, {"garbage"}, 15},
      {0, {}, 1},
  };
  for (const BudgetCase& c : cases) {
    EXPECT_EQ(CpuBudget(c.affinity, c.quotas), c.cpus)
        << c.affinity << " CPUs, " << c.quotas.size() << " quotas";
  }
}

// The unified group is on the line with hierarchy 0 and no controller names, wherever it stands.
// Its mount is found by the file system type, the third field, so a v1 cgroup mount does not
// count.
TEST(CpuBudget, FindsTheUnifiedHierarchy) {
  EXPECT_EQ(UnifiedCgroup("0::/system.slice/app.service\n"), "/system.slice/app.service");
  EXPECT_EQ(UnifiedCgroup("4:memory:/x\n1:cpu:/\n0::/\n"), "/");
  EXPECT_EQ(UnifiedCgroup("4:memory:/x\n1:cpu:/\n"), std::nullopt);
  EXPECT_EQ(UnifiedCgroup(""), std::nullopt);

  EXPECT_EQ(UnifiedMount("proc /proc proc rw 0 0\ncgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"),
            "/sys/fs/cgroup");
  EXPECT_EQ(UnifiedMount("cgroup /sys/fs/cgroup/cpu cgroup rw,cpu 0 0\n"
                         "cgroup2 /sys/fs/cgroup/unified cgroup2 rw 0 0\n"),
            "/sys/fs/cgroup/unified");
  EXPECT_EQ(UnifiedMount("cgroup /sys/fs/cgroup/cpu cgroup rw,cpu 0 0\n"), std::nullopt);
}

TEST(CpuBudget, FindsTheCpuControllerOfCgroupV1) {
  struct Case {
    const char* name;
    std::string cgroup;
    std::optional<std::string> group;
  };
  const std::vector<Case> cases = {
      {"with cpuacct", "4:memory:/x\n3:cpu,cpuacct:/docker/7\n0::/\n", "/docker/7"},
      {"alone", "2:cpuacct:/\n1:cpu:/box\n", "/box"},
      {"cpuset and cpuacct are other controllers", "3:cpuset:/a\n2:cpuacct:/b\n", std::nullopt},
      {"unified only", "0::/system.slice\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  // The controller must match a whole item of the comma-separated list: "cpu,cpuacct" holds cpu,
  // while "cpuset" merely starts with it.
  for (const Case& c : cases) EXPECT_EQ(CpuControllerCgroup(c.cgroup), c.group) << c.name;

  EXPECT_EQ(CpuControllerMount("cgroup /sys/fs/cgroup/cpuset cgroup rw,relatime,cpuset 0 0\n"
                               "cgroup /sys/fs/cgroup/cpu,cpuacct cgroup rw,cpu,cpuacct 0 0\n"),
            "/sys/fs/cgroup/cpu,cpuacct");
  EXPECT_EQ(CpuControllerMount("cgroup /sys/fs/cgroup/cpuacct cgroup rw,relatime,cpuacct 0 0\n"
                               "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"),
            std::nullopt);
}

TEST(CpuBudget, ReadsTheQuotaOfCgroupV1) {
  struct Case {
    const char* quota;
    const char* period;
    std::optional<unsigned> cpus;
  };
  const std::vector<Case> cases = {
      {"200000\n", "100000\n", 2u},
      {"150000\n", "100000\n", 2u},
      {"-1\n", "100000\n", std::nullopt},  // no quota
      {"", "100000\n", std::nullopt},
  };
  // What CpuMaxOfV1 makes of the two values goes straight to CpusOfQuota, so v1 shares the
  // rounding of v2, and -1 has to come out as no limit.
  for (const Case& c : cases)
    EXPECT_EQ(CpusOfQuota(CpuMaxOfV1(c.quota, c.period)), c.cpus) << '"' << c.quota << '"';
}

// The count follows the affinity mask, not the machine's CPUs.
TEST(CpuBudget, UsableCpusFollowTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_LE(UsableCpus(), static_cast<unsigned>(CPU_COUNT(&all)));
  unsigned pinned = 0;
  // Pid 0 means the calling thread, so a thread of its own takes the narrowed mask and the rest of
  // the test process keeps its CPUs.
  std::thread([&all, &pinned] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    // If pinning fails, pinned stays 0 and the check after the join fails instead of passing
    // untested.
    if (::sched_setaffinity(0, sizeof one, &one) == 0) pinned = UsableCpus();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace common
