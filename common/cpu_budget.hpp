#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The CPUs a process may keep busy: those of its affinity mask, fewer when a CPU quota
// of its control group (or of a group above it) allows less, and at least 1. A quota
// of 1.5 CPUs counts as 2: a loop short of a whole CPU still serves.
// quotas: the texts of the cpu.max files from the process's group up to the root.
unsigned CpuBudget(unsigned affinity, const std::vector<std::string>& quotas);

// The CPUs one cpu.max text ("<quota> <period>" in microseconds) allows; none for "max"
// or a text not of that form.
std::optional<unsigned> CpusOfQuota(std::string_view cpuMax);

// The process's group in the unified hierarchy, from the text of /proc/self/cgroup.
std::optional<std::string> UnifiedCgroup(std::string_view procCgroup);

// Where the unified hierarchy is mounted, from the text of /proc/self/mounts.
std::optional<std::string> UnifiedMount(std::string_view procMounts);

// CpuBudget of the running process, read from the system.
unsigned UsableCpus();

}  // namespace common
