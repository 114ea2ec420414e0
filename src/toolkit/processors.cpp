#include "toolkit/processors.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <thread>

namespace toolkit {

std::optional<unsigned> processorsOfQuota(std::string_view cpuMax) {
  const auto number = [](std::string_view& text, unsigned long long& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
  };
  unsigned long long quota = 0, period = 0;
  if (!number(cpuMax, quota) || cpuMax.empty() || cpuMax.front() != ' ') return std::nullopt;
  cpuMax.remove_prefix(1);
  if (!number(cpuMax, period) || period == 0 || quota == 0) return std::nullopt;
  return static_cast<unsigned>(std::min<unsigned long long>((quota + period - 1) / period, 1u << 16));
}

namespace {

// The tightest cpu.max on the way from this process's cgroup (v2) up to the root.
std::optional<unsigned> cgroupProcessors() {
  std::ifstream self("/proc/self/cgroup");
  std::string line, path;
  while (std::getline(self, line))
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::optional<unsigned> tightest;
  for (;;) {
    std::ifstream file("/sys/fs/cgroup" + (path == "/" ? std::string() : path) + "/cpu.max");
    std::string text;
    if (file && std::getline(file, text))
      if (const auto n = processorsOfQuota(text); n && (!tightest || *n < *tightest)) tightest = n;
    if (path == "/") break;
    const std::size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return tightest;
}

}  // namespace

unsigned usableProcessors() {
  unsigned n = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (const auto quota = cgroupProcessors()) n = std::min(n, *quota);
  return std::max(n, 1u);
}

}  // namespace toolkit
