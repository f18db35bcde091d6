/*
 * Works out how many CPUs the process may keep busy, from its affinity mask and the CPU quotas of
 * its control groups. UsableCpus reads the mount table and the process's group list, pairs mount
 * and group for each cgroup version, and gathers the quota texts from that group up to the root;
 * CpuBudget then takes the smallest limit. The parsers in between work on text alone and give none
 * for what they don't recognise, so a file that is absent or unreadable sets no limit instead of
 * failing the call.
 */
#include "common/cpu_budget.hpp"

#include "common/text.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace common {
namespace {

// Reads to the end of the stream instead of asking for a size first, since files under /proc
// report a size of 0. None means the file could not be opened.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole text must be digits: "max", "-1", an empty text, a trailing character or a number too
// large all give none.
std::optional<unsigned long long> Number(std::string_view text) {
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Whether a comma-separated list ("rw,relatime,cpu" or "cpu,cpuacct") holds the name.
bool Lists(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    if (list.substr(0, comma) == name) return true;
    // The last name has no comma after it, so comma equals the size, and removing one more
    // character would go past the end.
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return false;
}

// Calls `visit` with the group's folder below the mount and that of each group above it,
// the root ("") last: a quota set on a group above the process's own binds it too, and in
// a container the root seen is the container's own group.
template <class Visit>
void EachGroupUp(std::string group, Visit visit) {
  // "/a/b" is visited as "/a/b", "/a" and "". The group must begin with '/', as both parsers of
  // /proc/self/cgroup ensure, or the loop would not reach "/" and end.
  for (;;) {
    visit(group == "/" ? std::string() : group);
    if (group == "/") break;
    const std::size_t slash = group.rfind('/');
    group.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
  }
}

unsigned AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's mask is larger than cpu_set_t. The fallback may give 0, which
  // CpuBudget raises to 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace

std::optional<unsigned> CpusOfQuota(std::string_view cpuMax) {
  cpuMax = TrimSpace(cpuMax);
  const std::size_t blank = cpuMax.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto quota = Number(cpuMax.substr(0, blank));
  const auto period = Number(cpuMax.substr(blank + 1));
  if (!quota || !period || *period == 0) return std::nullopt;
  // Rounds up: "150000 100000" gives 249999 / 100000 = 2.
  const unsigned long long cpus = (*quota + *period - 1) / *period;
  // A quota of 0 still counts as one CPU, and the upper bound keeps the value within unsigned.
  return static_cast<unsigned>(std::clamp<unsigned long long>(cpus, 1, 1u << 20));
}

unsigned CpuBudget(unsigned affinity, const std::vector<std::string>& quotas) {
  unsigned cpus = std::max(affinity, 1u);
  for (const std::string& text : quotas) {
    // A text without a limit, such as "max 100000", leaves the count as it is.
    if (auto allowed = CpusOfQuota(text)) cpus = std::min(cpus, *allowed);
  }
  return cpus;
}

std::optional<std::string> UnifiedCgroup(std::string_view procCgroup) {
  std::istringstream lines{std::string(procCgroup)};
  for (std::string line; std::getline(lines, line);) {
    // "hierarchy-ID:controllers:path"; the unified hierarchy is 0 with no controllers.
    if (line.starts_with("0::/")) return line.substr(3);
  }
  return std::nullopt;
}

std::optional<std::string> UnifiedMount(std::string_view procMounts) {
  std::istringstream lines{std::string(procMounts)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    if (fields >> device >> mountPoint >> type && type == "cgroup2") return mountPoint;
  }
  return std::nullopt;
}

std::optional<std::string> CpuControllerCgroup(std::string_view procCgroup) {
  std::istringstream lines{std::string(procCgroup)};
  for (std::string line; std::getline(lines, line);) {
    // "hierarchy-ID:controllers:path", the cpu controller alone or with others.
    const std::size_t first = line.find(':');
    // In a line without a colon this search finds none either, so the one check below covers both.
    const std::size_t second = line.find(':', first == std::string::npos ? 0 : first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers =
        std::string_view(line).substr(first + 1, second - first - 1);
    // Lists compares whole names, so "cpuset" or "cpuacct" alone doesn't pass for "cpu".
    if (Lists(controllers, "cpu") && line.size() > second + 1 && line[second + 1] == '/')
      return line.substr(second + 1);
  }
  return std::nullopt;
}

std::optional<std::string> CpuControllerMount(std::string_view procMounts) {
  std::istringstream lines{std::string(procMounts)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string device, mountPoint, type, options;
    // All v1 hierarchies share the type "cgroup"; the mount options tell which controllers each
    // one has.
    if (fields >> device >> mountPoint >> type >> options && type == "cgroup" &&
        Lists(options, "cpu"))
      return mountPoint;
  }
  return std::nullopt;
}

std::string CpuMaxOfV1(std::string_view cfsQuota, std::string_view cfsPeriod) {
  // "-1" (no quota) is no number, so CpusOfQuota reads no limit from it.
  std::string text(TrimSpace(cfsQuota));
  text += ' ';
  text += TrimSpace(cfsPeriod);
  return text;
}

unsigned UsableCpus() {
  std::vector<std::string> quotas;
  const auto mounts = ReadFile("/proc/self/mounts");
  const auto cgroup = ReadFile("/proc/self/cgroup");
  const auto unifiedMount = mounts ? UnifiedMount(*mounts) : std::nullopt;
  const auto unifiedGroup = cgroup ? UnifiedCgroup(*cgroup) : std::nullopt;
  // Both versions may be mounted at once, so the quotas of both are gathered.
  if (unifiedMount && unifiedGroup) {
    EachGroupUp(*unifiedGroup, [&](const std::string& folder) {
      if (auto text = ReadFile(*unifiedMount + folder + "/cpu.max"))
        quotas.push_back(std::move(*text));
    });
  }
  const auto cpuMount = mounts ? CpuControllerMount(*mounts) : std::nullopt;
  const auto cpuGroup = cgroup ? CpuControllerCgroup(*cgroup) : std::nullopt;
  if (cpuMount && cpuGroup) {
    EachGroupUp(*cpuGroup, [&](const std::string& folder) {
      const auto quota = ReadFile(*cpuMount + folder + "/cpu.cfs_quota_us");
      const auto period = ReadFile(*cpuMount + folder + "/cpu.cfs_period_us");
      if (quota && period) quotas.push_back(CpuMaxOfV1(*quota, *period));
    });
  }
  return CpuBudget(AffinityCpus(), quotas);
}

}  // namespace common
