#pragma once
// The generated packets the benchmarks share: written once per run into a private temporary
// directory (removed at exit), never into the repository.
#include <cstddef>
#include <string>

namespace benchdata {

// The path of a generated packet of count messages (seed 1), made on first use.
const std::string& generatedPacket(std::size_t count);

}  // namespace benchdata
