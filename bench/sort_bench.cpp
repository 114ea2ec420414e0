// The six message sort keys on the 100,000-message packet, and the comparator the readers share
// (a date converted at every comparison) for comparison.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_packets.h"
#include "config/config.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/program.h"
#include "select/select.h"
#include "toolkit/lists.h"

namespace {

constexpr std::size_t kMessages = 100000;

// Loads the packet once (load order kept in originalOrder), so every sort starts from it.
bool loadOnce() {
  static bool loaded = false;
  if (loaded && fido::state().messageCount() == kMessages) return true;
  config::live() = config::defaults();
  config::live().sortEnabled = 0;
  config::live().sortFromCurrent = 0;
  frame::program().quickView = false;
  fido::state() = fido::MessageListState{};
  if (fido::readPacket(benchdata::generatedPacket(kMessages), {.quickView = false}) != 0) return false;
  selection::buildOriginalOrder();
  loaded = true;
  return fido::state().messageCount() == kMessages;
}

void BM_SortMessages(benchmark::State& state) {
  if (!loadOnce()) {
    state.SkipWithError("cannot load the packet");
    return;
  }
  const auto key = static_cast<selection::SortWord>(state.range(0));
  for (auto _ : state) selection::sortMessages(key);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMessages));
}
BENCHMARK(BM_SortMessages)
    ->ArgName("key")  // 1 From, 2 To, 3 Area, 4 Subj, 5 Date & Time, 6 Size
    ->DenseRange(selection::kByFrom, selection::kBySize)
    ->Unit(benchmark::kMillisecond);

// The shell sort over messageCompare() with "Date & Time": each date read at every comparison.
void BM_ShellSortDateTimeComparator(benchmark::State& state) {
  if (!loadOnce()) {
    state.SkipWithError("cannot load the packet");
    return;
  }
  selection::preselectMessageSort(selection::kByDateTime);
  const selection::MessageCompare cmp = selection::messageCompare();
  const std::function<int(fido::MessageEntry* const&, fido::MessageEntry* const&)> byPointer =
      [&cmp](fido::MessageEntry* const& a, fido::MessageEntry* const& b) { return cmp(*a, *b); };
  for (auto _ : state) {
    std::vector<fido::MessageEntry*> order = fido::state().originalOrder;
    toolkit::MSHELLSORT(order, byPointer);
    benchmark::DoNotOptimize(order.data());
  }
  selection::preselectMessageSort(0);
}
BENCHMARK(BM_ShellSortDateTimeComparator)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
