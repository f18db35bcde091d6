/*
 * Takes the smallest of the physical memory and the limits set by the process's cgroups. The text
 * of /proc/self/cgroup becomes a list of limit files, and each is read and parsed in turn. A file
 * that cannot be read or holds no usable number drops out, so a cgroup can only lower the result.
 */
#include "common/memory_limit.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace common {
namespace {

// cgroup v1 writes "no limit" as the largest page-aligned 63-bit number.
constexpr std::size_t kNoLimit = std::size_t{1} << 62;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives kNoLimit when sysconf cannot tell; a parsed cgroup limit is below that and so still wins
// the minimum.
std::size_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(size)
                               : kNoLimit;
}

}  // namespace

std::vector<std::string> CgroupLimitFiles(std::string_view procSelfCgroup) {
  std::vector<std::string> files;
  while (!procSelfCgroup.empty()) {
    const std::size_t end = std::min(procSelfCgroup.find('\n'), procSelfCgroup.size());
    std::string_view line = procSelfCgroup.substr(0, end);
    // Without a final line feed end is already the size, and remove_prefix must not go past it.
    procSelfCgroup.remove_prefix(std::min(end + 1, procSelfCgroup.size()));
    // "hierarchy:controllers:path"; v2 has hierarchy 0 and no controllers.
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first == std::string_view::npos ? 0 : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    if (path == "/") path.clear();
    // For example, "0::/app" gives /sys/fs/cgroup/app/memory.max.
    if (line.substr(0, first) == "0" && controllers.empty()) {
      files.push_back("/sys/fs/cgroup" + path + "/memory.max");
    } else if (controllers == "memory" || controllers.find("memory,") == 0 ||
               controllers.ends_with(",memory")) {
      files.push_back("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
    }
  }
  return files;
}

std::optional<std::size_t> ParseMemoryLimit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "max" and an empty text fail to parse, and trailing characters leave end short.
  // 9223372036854771712 parses but is above 2^62, so it too means no limit.
  if (ec != std::errc() || end != text.data() + text.size() || value >= kNoLimit)
    return std::nullopt;
  return value;
}

std::size_t ProcessMemoryLimit() {
  std::size_t limit = PhysicalMemory();
  for (const std::string& file : CgroupLimitFiles(ReadFile("/proc/self/cgroup"))) {
    if (std::optional<std::size_t> cgroup = ParseMemoryLimit(ReadFile(file)))
      limit = std::min(limit, *cgroup);
  }
  return limit;
}

}  // namespace common
