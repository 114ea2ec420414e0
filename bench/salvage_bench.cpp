// The salvage of a generated 100,000-message packet whose first message is destroyed, against
// reading the same packet whole: the scan and the reader's runs behind the damage.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_packets.h"
#include "config/config.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "fido/salvage.h"
#include "toolkit/reporter.h"

namespace {

// Two timed runs over the same generated packet, once intact and once with its first message
// overwritten, each with quick view off and on. The damaged run first reads the packet, which must
// succeed yet list no messages, then salvages from the state that read left behind. Both runs
// share the global configuration, message state and error sink, so each sets them up before its
// loop and resets the message state and sink at the end.
constexpr std::size_t kMessages = 100000;

// The generated packet with its first message's type word and fixed header overwritten, beside it.
const std::string& damagedPacket() {
  // Built on the first call only; later calls return the same path without copying again.
  static const std::string path = [] {
    const std::string& whole = benchdata::generatedPacket(kMessages);
    const std::string copy = whole + ".damaged";
    std::filesystem::copy_file(whole, copy, std::filesystem::copy_options::overwrite_existing);
    // Opening for both reading and writing keeps the existing bytes; output mode alone would
    // truncate the copy.
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    // The first message starts right after the packet header, which stays intact so the packet can
    // still be opened.
    f.seekp(static_cast<std::streamoff>(fido::kPacketHeaderSize));
    const std::string junk(fido::kPackedHeaderSize, '\xFF');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    return copy;
  }();
  return path;
}

void setUp(benchmark::State&) {
  config::live() = config::defaults();
  config::live().sortEnabled = 0;
  static toolkit::QuietReporter quiet;
  (void)toolkit::installReporter(&quiet);  // the damage's message: no screen here
}

void BM_ReadWhole(benchmark::State& state) {
  setUp(state);
  const std::string& path = benchdata::generatedPacket(kMessages);
  for (auto _ : state) {
    fido::state() = fido::MessageListState{};
    if (fido::readPacket(path, {.quickView = state.range(0) != 0}) != 0 ||
        fido::state().messageCount() != kMessages) {
      state.SkipWithError("readPacket failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
  fido::state() = fido::MessageListState{};
}
BENCHMARK(BM_ReadWhole)->Arg(0)->Arg(1)->ArgName("quickView")->Unit(benchmark::kMillisecond);

void BM_SalvageDamagedAtFirst(benchmark::State& state) {
  setUp(state);
  const std::string& path = damagedPacket();
  std::size_t salvaged = 0;
  for (auto _ : state) {
    fido::state() = fido::MessageListState{};
    fido::SalvageReport report;
    if (fido::readPacket(path, {.quickView = state.range(0) != 0}) != 0 ||
        fido::state().messageCount() != 0 || fido::salvageOpenPacket(report) != 0) {
      state.SkipWithError("read or salvage failed");
      break;
    }
    salvaged = report.messages;
  }
  if (salvaged != kMessages - 1) state.SkipWithError("messages lost");
  state.counters["salvaged"] = static_cast<double>(salvaged);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
  fido::state() = fido::MessageListState{};
}
BENCHMARK(BM_SalvageDamagedAtFirst)->Arg(0)->Arg(1)->ArgName("quickView")->Unit(benchmark::kMillisecond);

}  // namespace
