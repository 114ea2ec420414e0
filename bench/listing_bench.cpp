// The non-interactive paths and the screen's start on the 100,000-message packet: --list (file
// order and Date-sorted), --export, and the main screen loading the packet until its list is
// drawn on an 80x25 memory terminal. Output goes to /dev/null. (Memory: /usr/bin/time -v on
// bench/compare.sh's runs, and BM_ReadPacket's heap per message.)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/entry.h"
#include "app/export.h"
#include "app/listing.h"
#include "bench_packets.h"
#include "config/config.h"
#include "fido/listing.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "select/select.h"
#include "toolkit/backend_memory.h"
#include "toolkit/keys.h"
#include "toolkit/reporter.h"
#include "toolkit/window.h"
#include "transfer/commands.h"
#include "transfer/export.h"

namespace {

constexpr std::size_t kMessages = 100000;

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
FilePtr devNull() {
  return FilePtr(std::fopen("/dev/null", "w"), std::fclose);
}

// sort 0: file order; sort 1: "Date & Time" (the configured sort, as corvina.cfg would give it).
void configure(bool sorted) {
  config::live() = config::defaults();
  config::live().sortEnabled = sorted ? 1 : 0;
  config::live().messageSortKey = sorted ? selection::kByDateTime : 0;
  selection::preselectMessageSort(config::live().messageSortKey);
  frame::program().quickView = false;
}

void BM_ListPacket(benchmark::State& state) {
  const std::string& path = benchdata::generatedPacket(kMessages);
  configure(state.range(0) != 0);
  FilePtr out = devNull(), err = devNull();
  for (auto _ : state)
    if (app::listFile(path, out.get(), err.get()) != fido::kListWhole) {
      state.SkipWithError("listFile failed");
      break;
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
  fido::clearMessageState();
}
BENCHMARK(BM_ListPacket)->Arg(0)->Arg(1)->ArgName("sorted")->Unit(benchmark::kMillisecond);

void BM_ExportPacket(benchmark::State& state) {
  const std::string& path = benchdata::generatedPacket(kMessages);
  configure(false);
  FilePtr out = devNull(), err = devNull();
  for (auto _ : state)
    if (app::exportFile(path, out.get(), err.get()) != fido::kListWhole) {
      state.SkipWithError("exportFile failed");
      break;
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
  fido::clearMessageState();
}
BENCHMARK(BM_ExportPacket)->Unit(benchmark::kMillisecond);

// The text lines of --export alone, on one thread: the texts of 10,000 generated messages (kludges,
// quotes, SEEN-BY, CP866) held in memory and made into export lines, with no reading or writing.
void BM_ExportLines(benchmark::State& state) {
  const std::string& path = benchdata::generatedPacket(10000);
  configure(false);
  fido::state() = fido::MessageListState{};
  std::vector<std::pair<const fido::MessageEntry*, std::string>> texts;
  if (fido::readPacket(path, {.quickView = false}) != 0) {
    state.SkipWithError("readPacket failed");
    return;
  }
  std::int64_t bytes = 0;
  for (fido::MessageEntry* e : fido::state().messageList) {
    std::string text;
    if (transfer::readEntryText(*e, text, fido::SourceAccess::Read) != 0) {
      state.SkipWithError("readEntryText failed");
      return;
    }
    bytes += static_cast<std::int64_t>(text.size());
    texts.emplace_back(e, std::move(text));
  }
  toolkit::Room out;
  for (auto _ : state) {
    for (const auto& [entry, text] : texts) {
      out.clear();
      transfer::appendExportLines(out, *entry, text);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  fido::clearMessageState();
}
BENCHMARK(BM_ExportLines)->Unit(benchmark::kMillisecond);

// The main screen opens the packet, shows its list and is left with Esc (a key script that runs
// out ends the view too). quickView 1: with the preview lines the screen builds by default.
void BM_ScreenLoad(benchmark::State& state) {
  const std::string& path = benchdata::generatedPacket(kMessages);
  for (auto _ : state) {
    state.PauseTiming();
    toolkit::MemoryBackend& term = toolkit::installMemoryBackend(80, 25);
    term.key(toolkit::keys::Esc).key(toolkit::keys::Esc);
    toolkit::resetScreenForTests();
    config::live() = config::defaults();
    config::live().sortEnabled = 0;
    frame::program() = frame::Program{};
    frame::program().quickView = state.range(0) != 0;
    frame::buildScreen();
    static toolkit::QuietReporter quiet;
    (void)toolkit::installReporter(&quiet);
    state.ResumeTiming();
    try {
      (void)app::dispatchFile(path);
    } catch (const toolkit::ScriptExhausted&) {
    }
    state.PauseTiming();
    fido::clearMessageState();
    state.ResumeTiming();
  }
  state.counters["messages"] = static_cast<double>(kMessages);
}
BENCHMARK(BM_ScreenLoad)->Arg(0)->Arg(1)->ArgName("quickView")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
