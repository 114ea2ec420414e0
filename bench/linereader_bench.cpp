// The message-text line reader against the limit: reading the same file with plain read(2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "toolkit/msgtext.h"

namespace {

constexpr std::int64_t kTargetBytes = 100LL * 1024 * 1024;

// A generated text file of ~100 MB: lines of 0 to 150 characters ended by CR, every text of up to
// 60 lines closed by a NUL, as the texts follow one another in a packet. Made once per run and
// removed at exit.
struct TextFile {
  std::string path;
  std::int64_t size = 0;
  TextFile() {
    const char* dir = std::getenv("TMPDIR");
    path =
        std::string(dir && *dir ? dir : "/tmp") + "/corvina-linereader-bench-" + std::to_string(::getpid());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::mt19937 random(42);
    std::string chunk;
    while (size < kTargetBytes) {
      chunk.clear();
      const int lines = static_cast<int>(random() % 60) + 1;
      for (int i = 0; i < lines; ++i) {
        const size_t length = random() % 151;
        for (size_t c = 0; c < length; ++c) chunk.push_back(static_cast<char>('a' + (c * 7 + i) % 26));
        chunk.push_back('\r');
      }
      chunk.push_back('\0');
      std::fwrite(chunk.data(), 1, chunk.size(), f);
      size += static_cast<std::int64_t>(chunk.size());
    }
    std::fclose(f);
  }
  ~TextFile() { std::remove(path.c_str()); }
};

const TextFile& textFile() {
  static TextFile file;
  return file;
}

// The generated file, with the line reader at its start; not open (and the run skipped) on failure.
toolkit::File openAtStart(const TextFile& data, toolkit::LineReader& reader, benchmark::State& state) {
  toolkit::File file = toolkit::File::open(data.path, toolkit::OpenMode::Read);
  if (!file.isOpen()) {
    state.SkipWithError("cannot open the generated file");
    return file;
  }
  toolkit::FIDOMSGGETSTRSEEK(reader, file, 0, 0);
  return file;
}

void BM_LineReader(benchmark::State& state) {
  const TextFile& data = textFile();
  std::string line;
  for (auto _ : state) {
    toolkit::LineReader reader;
    toolkit::File file = openAtStart(data, reader, state);
    if (!file.isOpen()) return;
    bool more = false;
    std::int64_t lines = 0;
    while (toolkit::FIDOMSGGETSTR(reader, line, 8191, file, more)) ++lines;
    benchmark::DoNotOptimize(lines);
    if (toolkit::FIDOMSGGETSTRTELL(reader) != data.size) state.SkipWithError("the reader stopped early");
  }
  state.SetBytesProcessed(state.iterations() * data.size);
}

// As the packet reader goes: after each text the file is positioned behind its NUL and the
// reader restarted there (FIDOMSGGETSTRSEEK relative to the file), so the read-ahead is kept.
void BM_LineReaderPerText(benchmark::State& state) {
  const TextFile& data = textFile();
  std::string line;
  for (auto _ : state) {
    toolkit::LineReader reader;
    toolkit::File file = openAtStart(data, reader, state);
    if (!file.isOpen()) return;
    bool more = false;
    std::int64_t texts = 0;
    while (toolkit::FIDOMSGGETSTRTELL(reader) < data.size) {
      while (toolkit::FIDOMSGGETSTR(reader, line, 8191, file, more) && more) {
      }
      ++texts;
      (void)file.seek(toolkit::FIDOMSGGETSTRTELL(reader));
      toolkit::FIDOMSGGETSTRSEEK(reader, file, 0, 1);
    }
    benchmark::DoNotOptimize(texts);
  }
  state.SetBytesProcessed(state.iterations() * data.size);
}

void BM_RawRead(benchmark::State& state) {
  const TextFile& data = textFile();
  std::vector<char> block(64 * 1024);
  for (auto _ : state) {
    const int fd = ::open(data.path.c_str(), O_RDONLY);
    if (fd < 0) {
      state.SkipWithError("cannot open the generated file");
      return;
    }
    std::int64_t total = 0;
    for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;) total += got;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * data.size);
}

BENCHMARK(BM_LineReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineReaderPerText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);

}  // namespace
