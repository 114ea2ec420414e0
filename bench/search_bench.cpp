// Search (F7) over the 100,000-message packet for a word no message holds, every field and text
// looked at, beside `grep -c` of the same word over the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_packets.h"
#include "config/config.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/program.h"
#include "select/search.h"

namespace {

constexpr std::size_t kMessages = 100000;
constexpr const char* kAbsentWord = "quagmirezz";

bool loadOnce() {
  static bool loaded = false;
  if (loaded && fido::state().messageCount() == kMessages && fido::state().sourceFile.isOpen()) return true;
  config::live() = config::defaults();
  config::live().sortEnabled = 0;
  frame::program().quickView = false;
  fido::clearMessageState();
  if (fido::readPacket(benchdata::generatedPacket(kMessages)) != 0) return false;
  loaded = true;
  return fido::state().messageCount() == kMessages;
}

void BM_SearchAbsentWord(benchmark::State& state) {
  if (!loadOnce()) {
    state.SkipWithError("cannot load the packet");
    return;
  }
  selection::SearchOptions options;
  options.text = kAbsentWord;
  options.caseSensitive = static_cast<std::uint16_t>(state.range(0));
  for (auto _ : state) {
    const int found = selection::findMessage(options, 0);
    if (found >= 0) state.SkipWithError("the word is in the packet");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fido::state().sourceFile.size());
}
BENCHMARK(BM_SearchAbsentWord)->ArgName("case_sensitive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The reference: a process of grep counting the lines with the word.
void BM_GrepCountReference(benchmark::State& state) {
  const std::string command = "grep -c " + std::string(kAbsentWord) + " '" +
                              benchdata::generatedPacket(kMessages) + "' >/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_GrepCountReference)->Unit(benchmark::kMillisecond);

}  // namespace
