#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The memory the process may use: the limit of its memory cgroup when there is one
// (cgroup v2 or v1), else the physical memory.
std::size_t ProcessMemoryLimit();

// The files that hold the memory limits of the cgroups named in the text of
// /proc/self/cgroup, the innermost first.
std::vector<std::string> CgroupLimitFiles(std::string_view procSelfCgroup);

// A limit as such a file holds it; none for "max" or a number no machine has.
std::optional<std::size_t> ParseMemoryLimit(std::string_view text);

}  // namespace common
