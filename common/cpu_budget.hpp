#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The CPUs a process may keep busy: those of its affinity mask, fewer when a CPU quota
// of its control group (or of a group above it) allows less, and at least 1. A quota
// of 1.5 CPUs counts as 2: a loop short of a whole CPU still serves.
// quotas: the texts of the cpu.max files from the process's group up to the root (those of
// cgroup v1 in the same form, see CpuMaxOfV1).
unsigned CpuBudget(unsigned affinity, const std::vector<std::string>& quotas);

// The CPUs one cpu.max text ("<quota> <period>" in microseconds) allows; none for "max"
// or a text not of that form.
std::optional<unsigned> CpusOfQuota(std::string_view cpuMax);

// The process's group in the unified hierarchy, from the text of /proc/self/cgroup.
std::optional<std::string> UnifiedCgroup(std::string_view procCgroup);

// Where the unified hierarchy is mounted, from the text of /proc/self/mounts.
std::optional<std::string> UnifiedMount(std::string_view procMounts);

// The same two for the cpu controller of cgroup v1, which hosts without the unified
// hierarchy (and containers on them) use for CPU quotas.
std::optional<std::string> CpuControllerCgroup(std::string_view procCgroup);
std::optional<std::string> CpuControllerMount(std::string_view procMounts);

// The quota of cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us in the form of cpu.max.
std::string CpuMaxOfV1(std::string_view cfsQuota, std::string_view cfsPeriod);

// CpuBudget of the running process, read from the system.
unsigned UsableCpus();

}  // namespace common
