#include "common/cpu_budget.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace common {
namespace {

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<unsigned long long> Number(std::string_view text) {
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

unsigned AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace

std::optional<unsigned> CpusOfQuota(std::string_view cpuMax) {
  while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' '))
    cpuMax.remove_suffix(1);
  const std::size_t blank = cpuMax.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto quota = Number(cpuMax.substr(0, blank));
  const auto period = Number(cpuMax.substr(blank + 1));
  if (!quota || !period || *period == 0) return std::nullopt;
  const unsigned long long cpus = (*quota + *period - 1) / *period;
  return static_cast<unsigned>(std::clamp<unsigned long long>(cpus, 1, 1u << 20));
}

unsigned CpuBudget(unsigned affinity, const std::vector<std::string>& quotas) {
  unsigned cpus = std::max(affinity, 1u);
  for (const std::string& text : quotas) {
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

unsigned UsableCpus() {
  std::vector<std::string> quotas;
  const auto mounts = ReadFile("/proc/self/mounts");
  const auto cgroup = ReadFile("/proc/self/cgroup");
  const auto mount = mounts ? UnifiedMount(*mounts) : std::nullopt;
  auto group = cgroup ? UnifiedCgroup(*cgroup) : std::nullopt;
  if (mount && group) {
    // The group's own limit and those of the groups above it, its root included: in a
    // container the root seen is the container's own group.
    for (;;) {
      if (auto text = ReadFile(*mount + (*group == "/" ? "" : *group) + "/cpu.max")) {
        quotas.push_back(std::move(*text));
      }
      if (*group == "/") break;
      const std::size_t slash = group->rfind('/');
      group->resize(slash == 0 ? 1 : slash);
    }
  }
  return CpuBudget(AffinityCpus(), quotas);
}

}  // namespace common
