// The Time sort of the file browser (20,000 files) and of an archive listing (300,000 members),
// through the sort driver and the programs' own sort tables.
#include <benchmark/benchmark.h>

#include <string>

#include "archive/archive.h"
#include "archive/listing.h"
#include "browser/browser.h"
#include "toolkit/archives/archives.h"
#include "toolkit/lists.h"

namespace {

// Dates spread over 1985..2024 in a fixed pseudo-random order, many of them equal.
struct Dates {
  unsigned state = 12345;
  // Returns a value from 0 to range - 1, so range must not be 0. Unsigned overflow wraps by
  // definition, and the low eight bits are dropped because they repeat with short periods in a
  // generator of this kind.
  unsigned next(unsigned range) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % range;
  }
};

toolkit::List browserEntries(std::size_t count) {
  toolkit::List entries;
  Dates d;
  for (std::size_t i = 0; i < count; ++i) {
    browser::EntryInfo e;
    e.name = "file" + std::to_string(d.next(100000)) + ".pkt";
    e.size = d.next(1 << 20);
    e.modified = static_cast<std::time_t>(473385600 + d.next(40u * 365 * 86400));
    toolkit::MLISTADD(entries, browser::kFlagFile, browser::formatBrowserLine(e), e.name);
  }
  return entries;
}

toolkit::List archiveEntries(std::size_t count) {
  toolkit::List entries;
  Dates d;
  for (std::size_t i = 0; i < count; ++i) {
    toolkit::ArchiveMember m;
    m.name = "dir/member" + std::to_string(d.next(1000000)) + ".txt";
    m.originalSize = d.next(1 << 20);
    m.packedSize = m.originalSize / 2;
    m.year = 1985 + static_cast<int>(d.next(40));
    m.month = 1 + static_cast<int>(d.next(12));
    // Days stop at 28, which exists in every month, so no drawn date is invalid.
    m.day = 1 + static_cast<int>(d.next(28));
    m.hour = static_cast<int>(d.next(24));
    m.minute = static_cast<int>(d.next(60));
    m.second = static_cast<int>(d.next(60));
    toolkit::MLISTADD(entries, 0, m.name, toolkit::formatArchiveLine(archive::kArchiveLineFormat, m));
  }
  return entries;
}

// Sorts a fresh copy of entries (load order kept) by the table's "Time" key.
void sortByTime(benchmark::State& state, const toolkit::List& entries, archive::SortTable& table) {
  // The table outlives this call, so earlier choices are cleared before one key is selected; a
  // null caption is skipped because std::string must not be built from one.
  for (auto& key : table) key.selected = 0;
  for (auto& key : table)
    if (key.caption && std::string(key.caption) == "Time") key.selected = 1;
  for (auto _ : state) {
    state.PauseTiming();
    archive::ListingRecord r;
    // Each round sorts a new copy, since a second sort of the same record would start from sorted
    // entries. Copying and noting the load order stay outside the timed part.
    r.entries = entries;
    r.sortTable = &table;
    archive::keepLoadOrder(r);
    state.ResumeTiming();
    if (archive::sortListing(r) != 0) state.SkipWithError("sortListing failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries.size()));
}

void BM_BrowserTimeSort(benchmark::State& state) {
  // Static, so further calls of this function reuse the list instead of building it again.
  static const toolkit::List entries = browserEntries(20000);
  sortByTime(state, entries, browser::browserSortTable());
}
BENCHMARK(BM_BrowserTimeSort)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ArchiveTimeSort(benchmark::State& state) {
  // Built on the first call only, outside the timed loop; the fixed seed gives the same members in
  // each run.
  static const toolkit::List entries = archiveEntries(300000);
  sortByTime(state, entries, archive::archiveSortTable());
}
BENCHMARK(BM_ArchiveTimeSort)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
