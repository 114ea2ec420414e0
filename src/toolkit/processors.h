#pragma once
// How many processors this process may run on: its affinity mask, and the quota of its control
// group where one is set (a container given two CPUs of a large machine runs two threads at once).
#include <optional>
#include <string_view>

namespace toolkit {

// The processors a cgroup's cpu.max ("QUOTA PERIOD", or "max PERIOD" without a limit) allows,
// rounded up; nullopt without a limit or for text that is none.
std::optional<unsigned> processorsOfQuota(std::string_view cpuMax);
// At least 1.
unsigned usableProcessors();

}  // namespace toolkit
