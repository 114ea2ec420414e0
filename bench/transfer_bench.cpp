// The writers against cp of the same bytes: deleting one message from the 100,000-message packet
// (a rewrite of the whole packet) and copying 10,000 messages to stored messages.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_packets.h"
#include "config/config.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "fido/writers.h"
#include "frame/program.h"
#include "transfer/commands.h"

namespace {

namespace fs = std::filesystem;

const std::string& workDir() {
  static const std::string dir = [] {
    std::string d =
        (fs::temp_directory_path() / ("corvina-transfer-bench-" + std::to_string(::getpid()))).string();
    fs::create_directories(d);
    std::atexit([] { fs::remove_all(workDir()); });
    return d;
  }();
  return dir;
}

void runShell(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(command.c_str());
}

void quiet() {
  config::live() = config::defaults();
  config::live().sortEnabled = 0;
  frame::program().quickView = false;
}

// cp of the 100,000-message packet: the floor for a rewrite of it.
void BM_CpPacket100k(benchmark::State& state) {
  const std::string& src = benchdata::generatedPacket(100000);
  const std::string dst = workDir() + "/cp.pkt";
  for (auto _ : state) runShell(state, "cp '" + src + "' '" + dst + "'");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(src)));
}
BENCHMARK(BM_CpPacket100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the copy made durable (sync FILE fsyncs it), as the rewrite does.
void BM_CpSyncPacket100k(benchmark::State& state) {
  const std::string& src = benchdata::generatedPacket(100000);
  const std::string dst = workDir() + "/cpsync.pkt";
  for (auto _ : state) runShell(state, "cp '" + src + "' '" + dst + "' && sync '" + dst + "'");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(src)));
}
BENCHMARK(BM_CpSyncPacket100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// inPlace 1: the packet is rewritten in place under its lock with a rollback journal (what the
// program does); 0: its new copy is renamed over it (what it did before).
void BM_DeleteOneFrom100k(benchmark::State& state) {
  quiet();
  fido::rewriteHeldFilesInPlace() = state.range(0) != 0;
  const std::string& src = benchdata::generatedPacket(100000);
  const std::string path = workDir() + "/delete.pkt";
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(src, path, fs::copy_options::overwrite_existing);
    fido::state() = fido::MessageListState{};
    if (fido::readPacket(path, {.quickView = false}) != 0) state.SkipWithError("readPacket failed");
    fido::state().messageList[50000]->mark = '*';
    state.ResumeTiming();
    if (transfer::removeSources(path) != 0) state.SkipWithError("removeSources failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(src)));
  fido::state() = fido::MessageListState{};
  fido::rewriteHeldFilesInPlace() = true;
}
BENCHMARK(BM_DeleteOneFrom100k)->ArgName("inPlace")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Appending one message to the 100,000-message packet: the target is made whole in a scratch
// file (its old bytes copied in the kernel), synced and renamed; against cp + sync of the target.
void BM_AppendOneTo100k(benchmark::State& state) {
  quiet();
  fido::rewriteHeldFilesInPlace() = state.range(0) != 0;
  const std::string& big = benchdata::generatedPacket(100000);
  const std::string& small = benchdata::generatedPacket(1);
  const std::string path = workDir() + "/append.pkt";
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(big, path, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    if (transfer::appendPacket(small, path) != 0) state.SkipWithError("appendPacket failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(big)));
  fido::rewriteHeldFilesInPlace() = true;
}
BENCHMARK(BM_AppendOneTo100k)->ArgName("inPlace")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// cp of the 10,000-message packet: the same bytes the stored messages are made of.
void BM_CpPacket10k(benchmark::State& state) {
  const std::string& src = benchdata::generatedPacket(10000);
  const std::string dst = workDir() + "/cp10k.pkt";
  for (auto _ : state) runShell(state, "cp '" + src + "' '" + dst + "'");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(src)));
}
BENCHMARK(BM_CpPacket10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Copy10kToStoredMessages(benchmark::State& state) {
  quiet();
  const std::string& src = benchdata::generatedPacket(10000);
  fido::state() = fido::MessageListState{};
  if (fido::readPacket(src, {.quickView = false}) != 0) state.SkipWithError("readPacket failed");
  for (auto& e : fido::state().messageList) e->mark = '*';
  const std::string folder = workDir() + "/netmail";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string target = folder + "/1.msg";
    state.ResumeTiming();
    if (transfer::writeStoredMessages(target, " Copy ") != 0)
      state.SkipWithError("writeStoredMessages failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(src)));
  (void)fido::closeSource();
  fido::state() = fido::MessageListState{};
}
BENCHMARK(BM_Copy10kToStoredMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

// cp -r of the 10,000 stored messages written above: the same files made by cp.
void BM_CpStoredMessages10k(benchmark::State& state) {
  const std::string folder = workDir() + "/netmail";
  const std::string dst = workDir() + "/netmail-cp";
  if (!fs::exists(folder + "/10000.msg")) state.SkipWithError("run BM_Copy10kToStoredMessages first");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dst);
    state.ResumeTiming();
    runShell(state, "cp -r '" + folder + "' '" + dst + "' && sync");
  }
}
BENCHMARK(BM_CpStoredMessages10k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
