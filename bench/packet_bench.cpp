// fido::readPacket on generated packets of 10,000 and 100,000 messages (about 115 MB).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <string>

#include "bench_packets.h"
#include "config/config.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/program.h"

namespace {

// Heap bytes in use now (the allocator keeps freed pages, so the resident size would not tell).
double heapInUse() {
  return static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd);
}

void BM_ReadPacket(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::string& path = benchdata::generatedPacket(count);
  config::live() = config::defaults();
  config::live().sortEnabled = 0;  // the reader alone
  const fido::ReadOptions options{.quickView = state.range(1) != 0};
  std::uintmax_t bytes = 0;
  double grown = 0;
  for (auto _ : state) {
    fido::state() = fido::MessageListState{};
    const double before = heapInUse();
    if (fido::readPacket(path, options) != 0 || fido::state().messageCount() != count) {
      state.SkipWithError("readPacket failed");
      break;
    }
    grown = heapInUse() - before;
    bytes += std::filesystem::file_size(path);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // The list's heap (entries, texts, preview lines) per message, without the process's base.
  state.counters["heap_B_per_msg"] = grown / static_cast<double>(count);
  fido::state() = fido::MessageListState{};
}
BENCHMARK(BM_ReadPacket)
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->ArgNames({"messages", "quickView"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
