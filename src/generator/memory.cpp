// Peak-memory estimates and the memory available for them.
#include "generator/memory.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "numerics/thread_pool.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace sarvelo {

std::uint64_t MemoryEstimate::bytes(std::string_view name) const {
  for (const Part& part : parts)
    if (part.name == name) return part.bytes;
  return 0;
}

std::uint64_t MemoryEstimate::total() const {
  std::uint64_t sum = 0;
  for (const Part& part : parts) sum += part.bytes;
  return sum;
}

MemoryEstimate estimate_memory(const CheckedParameters& checked, int threads,
                               bool cache_amplitudes) {
  const SimulationParameters& p = checked;
  const std::uint64_t n1 = static_cast<std::uint64_t>(p.points_x);
  const std::uint64_t n2 = 2 * static_cast<std::uint64_t>(p.points_y);
  const std::uint64_t n3 = 2 * static_cast<std::uint64_t>(p.points_z);
  const std::uint64_t row_points = n2 * (n3 / 2 + 1);  // one row of the half spectrum
  const std::uint64_t workers = resolve_thread_count(threads);
  MemoryEstimate e;
  e.add("field", static_cast<std::uint64_t>(field_size(p)) * sizeof(float));
  e.add("planes", 3 * n1 * 2 * n2 * sizeof(float));
  e.add("amplitude cache",
        cache_amplitudes ? static_cast<std::uint64_t>(amplitude_cache_bytes(p)) : 0);
  // Per thread a row of 3x3 amplitude matrices (unless cached) and the
  // transform's lines; the normals of a row (six per point) in a ring of
  // threads + 2 buffers when several threads work.
  const std::uint64_t matrices = cache_amplitudes ? 0 : row_points * 9 * sizeof(float);
  const std::uint64_t lines = 16 * std::max({n1, n2, n3}) * sizeof(float);
  const std::uint64_t ring = workers > 1 ? workers + 2 : 1;
  e.add("threads", workers * (matrices + lines) + ring * row_points * 6 * sizeof(float));
  return e;
}

namespace {

// A number from a /proc or /sys file, or 0.
std::uint64_t read_number(const char* path, const char* key = nullptr) {
  std::ifstream in(path);
  if (!in) return 0;
  if (key == nullptr) {
    std::string word;
    in >> word;
    try {
      return word == "max" ? 0 : std::stoull(word);
    } catch (...) {
      return 0;
    }
  }
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) {
      std::istringstream fields(line.substr(std::char_traits<char>::length(key)));
      std::uint64_t kib = 0;
      fields >> kib;
      return kib * 1024;
    }
  return 0;
}

#if !defined(_WIN32)
// A limit of a control group file: 0 for none ("max", absent, or v1's
// near-2^63 "unlimited").
std::uint64_t group_limit(const std::string& path) {
  const std::uint64_t limit = read_number(path.c_str());
  return limit >= (std::uint64_t{1} << 60) ? 0 : limit;
}

// What this process's own control groups leave: cgroup v2's memory.max less
// memory.current at its group and every group above it, and cgroup v1's
// memory.limit_in_bytes less memory.usage_in_bytes the same way; 0 for no
// limit.
std::uint64_t cgroup_left() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  std::uint64_t left = 0;
  const auto take = [&](const std::string& root, std::string group, const char* max,
                        const char* used) {
    for (;;) {
      const std::string dir = root + group;
      if (const std::uint64_t limit = group_limit(dir + "/" + max)) {
        const std::uint64_t current = read_number((dir + "/" + used).c_str());
        const std::uint64_t here = limit > current ? limit - current : 1;
        left = left == 0 ? here : std::min(left, here);
      }
      if (group.empty() || group == "/") break;
      group = group.substr(0, group.find_last_of('/'));
    }
  };
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty())
      take("/sys/fs/cgroup", group, "memory.max", "memory.current");
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');)
      if (name == "memory")
        take("/sys/fs/cgroup/memory", group, "memory.limit_in_bytes", "memory.usage_in_bytes");
  }
  return left;
}

// The address space RLIMIT_AS leaves this process, or 0 for no limit.
std::uint64_t address_space_left() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  const std::uint64_t used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 1;
}
#endif

}  // namespace

std::uint64_t available_memory() {
#if defined(_WIN32)
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
#else
  // The least of what the machine, the process's control groups and its
  // address-space limit leave.
  std::uint64_t available = read_number("/proc/meminfo", "MemAvailable:");
  for (const std::uint64_t left : {cgroup_left(), address_space_left()})
    if (left != 0) available = available == 0 ? left : std::min(available, left);
  return available;
#endif
}

std::string memory_text(std::uint64_t bytes) {
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string memory_parts_text(const MemoryEstimate& e) {
  std::string text;
  for (std::size_t i = 0; i < e.parts.size(); ++i)
    if (i == 0 || e.parts[i].bytes)
      text += (i ? ", " : "") + e.parts[i].name + " " + memory_text(e.parts[i].bytes);
  return text;
}

void check_memory(const MemoryEstimate& estimate, std::uint64_t limit,
                  const std::string& limit_name) {
  const bool explicit_limit = limit != 0;
  if (!explicit_limit) limit = available_memory();
  if (limit == 0 || estimate.total() <= limit) return;
  throw MemoryRefused("the box needs about " + memory_text(estimate.total()) + " (" +
                      memory_parts_text(estimate) + "), more than " +
                      (explicit_limit ? "the " + limit_name + " limit of " + memory_text(limit)
                                      : "the " + memory_text(limit) + " of memory available"));
}

}  // namespace sarvelo
