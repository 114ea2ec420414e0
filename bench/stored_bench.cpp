// Opening a long message and paging to its end, and scanning a netmail folder of 10,000 stored
// messages. The texts: the corpus's 135 KB message (CORVINA_CORPUS_DIR, else ../shared/corpus
// from the current directory; skipped when absent) and a generated packet holding one message of
// 5 MB. Generated files live in a private temporary directory, removed at exit.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/listing.h"
#include "config/config.h"
#include "fido/listing.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "msglist/viewer.h"
#include "packet_generator.h"
#include "toolkit/backend_memory.h"
#include "toolkit/reporter.h"
#include "toolkit/status.h"
#include "toolkit/window.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFolderMessages = 10000;
constexpr std::size_t kLongTextBytes = 5u << 20;

struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "corvina-stored-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary directory");
    path = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

ScratchDir& scratch() {
  static ScratchDir dir;
  return dir;
}

std::string corpusDir() {
  const char* env = std::getenv("CORVINA_CORPUS_DIR");
  return env && *env ? std::string(env) : std::string("../shared/corpus");
}

// The corpus packet holding the 135 KB echomail message.
std::string corpusLongPacket() {
  return corpusDir() + "/pkt/ftnpacket-php/Echomail/58c30f20.PKT";
}

// Small deterministic generator for the long text (no dependence on the C library's rand).
struct Lcg {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
  std::size_t below(std::size_t n) { return next() % n; }
};

// One netmail message of about 5 MB: lines of 40..100 characters (most about 70, some wrap at
// the viewer's width), every few paragraphs a block of quotes, kludges first, tear line and
// origin last.
const std::string& longTextPacket() {
  static const std::string path = [] {
    static const char* const words[] = {"the",    "node",    "packet",  "mail",  "echo",    "point", "sysop",
                                        "tosser", "message", "netmail", "route", "hub",     "zone",  "crash",
                                        "hold",   "file",    "request", "poll",  "session", "and",   "of",
                                        "to",     "in",      "is",      "was",   "for",     "with"};
    Lcg rng;
    packetgen::Message m;
    m.orig = {2, 5020, 1042, 0, {}};
    m.dest = {2, 5020, 52, 0, {}};
    m.dateTime = "07 Mar 24  14:05:09";
    m.fromName = "Ivan Petrov";
    m.toName = "Sysop";
    m.subject = "A very long report";
    m.text.reserve(kLongTextBytes + 4096);
    m.text += "\x01INTL 2:5020/52 2:5020/1042\r\x01MSGID: 2:5020/1042 5a000001\r\x01CHRS: CP866 2\r";
    int lineNumber = 0;
    while (m.text.size() < kLongTextBytes) {
      const bool quoteBlock = lineNumber % 40 >= 32;  // 8 quoted lines in every 40
      if (lineNumber % 8 == 7) {
        m.text += '\r';  // paragraph break
      } else {
        std::string line = quoteBlock ? " IP> " : "";
        const std::size_t target = 40 + rng.below(30) + rng.below(31);  // 40..99, mostly near 70
        while (line.size() < target) {
          if (!line.empty() && line.back() != ' ') line += ' ';
          line += words[rng.below(std::size(words))];
        }
        m.text += line;
        m.text += '\r';
      }
      ++lineNumber;
    }
    m.text += "--- bench\r * Origin: a generated long text (2:5020/1042)\r";
    const std::string file = (scratch().path / "long5mb.pkt").string();
    packetgen::PacketFile out(file, packetgen::makePacketHeader(m.orig, m.dest, "", 2024, 2, 7, 14, 5, 9));
    out.add(m);
    if (!out.finish()) throw std::runtime_error("cannot write " + file);
    return file;
  }();
  return path;
}

// A netmail folder of 10,000 stored messages 1.msg ... 10000.msg with generated texts.
const std::string& storedFolder() {
  static const std::string path = [] {
    const fs::path dir = scratch().path / "netmail";
    fs::create_directory(dir);
    if (!packetgen::writeGeneratedFolder(dir.string(), kFolderMessages))
      throw std::runtime_error("cannot write the netmail folder");
    return dir.string();
  }();
  return path;
}

// An 80x25 memory terminal with the main screen, so wrapping uses the viewer's width and drawing
// goes through the real windows.
void setUpScreen() {
  toolkit::installMemoryBackend(80, 25);
  toolkit::resetScreenForTests();
  config::live() = config::defaults();
  config::live().sortEnabled = 0;
  frame::program() = frame::Program{};
  frame::buildScreen();
  static toolkit::QuietReporter quiet;
  (void)toolkit::installReporter(&quiet);
}

void tearDown() {
  fido::clearMessageState();
  fido::state().textLines.clear();
}

enum Source { kCorpus135K, kGenerated5M };

// Loads the packet and makes its longest message current; false (after SkipWithError) on failure.
bool openLongMessage(benchmark::State& state, Source source) {
  setUpScreen();
  std::string path;
  if (source == kCorpus135K) {
    path = corpusLongPacket();
    if (!fs::exists(path)) {
      state.SkipWithError(("corpus packet not found: " + path).c_str());
      return false;
    }
  } else {
    path = longTextPacket();
  }
  if (fido::readPacket(path) != toolkit::kOk || fido::state().messageList.empty()) {
    state.SkipWithError(("readPacket failed: " + path).c_str());
    return false;
  }
  auto& st = fido::state();
  st.currentMessage = *std::max_element(st.messageList.begin(), st.messageList.end(),
                                        [](auto& a, auto& b) { return a->size < b->size; });
  return true;
}

void reportText(benchmark::State& state) {
  const auto& st = fido::state();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * st.currentMessage->size);
  state.counters["message_B"] = static_cast<double>(st.currentMessage->size);
  state.counters["lines"] = static_cast<double>(st.textLineCount());
}

// Loading the text as the viewer gets it from the list of a packet.
void BM_ReadMessageText(benchmark::State& state, Source source) {
  if (!openLongMessage(state, source)) return tearDown();
  for (auto _ : state) {
    if (fido::readMessageText(false) != toolkit::kOk) {
      state.SkipWithError("readMessageText failed");
      break;
    }
    benchmark::DoNotOptimize(fido::state().textLines.data());
  }
  reportText(state);
  tearDown();
}
BENCHMARK_CAPTURE(BM_ReadMessageText, corpus135K, kCorpus135K)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadMessageText, generated5MB, kGenerated5M)->Unit(benchmark::kMillisecond);

// Opening the message and paging to its end. draw 0: the text plus a walk over every line (what
// paging touches apart from the screen); draw 1: every page drawn into the viewer and refreshed.
void BM_TextPagesToEnd(benchmark::State& state, Source source) {
  if (!openLongMessage(state, source)) return tearDown();
  const bool draw = state.range(0) != 0;
  const auto& scr = frame::screen();
  toolkit::WACTIVE(scr.viewerHeader);
  toolkit::WACTIVE(scr.viewerText);
  int width = 0, height = 0;
  toolkit::WGETSIZE(scr.viewerText, width, height);
  std::size_t pages = 0;
  for (auto _ : state) {
    if (fido::readMessageText(false) != toolkit::kOk) {
      state.SkipWithError("readMessageText failed");
      break;
    }
    const auto& st = fido::state();
    const int lines = static_cast<int>(st.textLineCount());
    pages = 0;
    if (draw) {
      const frame::ViewContext context = frame::contextInFront();
      msglist::drawViewerHeader(context, st.sourcePath);
      msglist::TextPages text(context);
      for (int top = 0; top == 0 || top < lines; top += height, ++pages) {
        text.draw(width, height, top);
        toolkit::WREFRESH();
      }
    } else {
      std::size_t bytes = 0;
      for (const auto& line : st.textLines) bytes += line.text.size() + line.lineClass;
      benchmark::DoNotOptimize(bytes);
      pages = (static_cast<std::size_t>(lines) + static_cast<std::size_t>(height) - 1) /
              static_cast<std::size_t>(height);
    }
  }
  reportText(state);
  state.counters["pages"] = static_cast<double>(pages);
  toolkit::WDEACTIVE(scr.viewerText);
  toolkit::WDEACTIVE(scr.viewerHeader);
  tearDown();
}
BENCHMARK_CAPTURE(BM_TextPagesToEnd, corpus135K, kCorpus135K)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("draw")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextPagesToEnd, generated5MB, kGenerated5M)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("draw")
    ->Unit(benchmark::kMillisecond);

// The netmail folder scan of 10,000 stored messages, sorted by number, with and without the
// quick view's preview lines.
void BM_ScanNetmailFolder(benchmark::State& state) {
  setUpScreen();
  config::live().sortEnabled = 1;
  const fido::ReadOptions options{.quickView = state.range(0) != 0, .sortByNumber = true};
  const std::string& dir = storedFolder();
  std::uintmax_t folderBytes = 0;
  for (const auto& e : fs::directory_iterator(dir)) folderBytes += e.file_size();
  for (auto _ : state) {
    if (fido::scanNetmailFolder(dir, options) != toolkit::kOk ||
        fido::state().messageCount() != kFolderMessages) {
      state.SkipWithError("scanNetmailFolder failed");
      break;
    }
  }
  const auto& list = fido::state().messageList;
  if (!list.empty() && (list.front()->messageNumber != 1 || list.back()->messageNumber != 10000))
    state.SkipWithError("folder not in message-number order");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * folderBytes));
  state.counters["messages"] = static_cast<double>(kFolderMessages);
  tearDown();
}
BENCHMARK(BM_ScanNetmailFolder)->Arg(0)->Arg(1)->ArgName("quickView")->Unit(benchmark::kMillisecond);

// corvina --list of the same folder (output to /dev/null), beside reading every file once as
// `cat *.msg` does.
void BM_ListNetmailFolder(benchmark::State& state) {
  config::live() = config::defaults();
  frame::program().quickView = false;
  const std::string& dir = storedFolder();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen("/dev/null", "w"), std::fclose);
  for (auto _ : state)
    if (app::listFile(dir, out.get(), out.get()) != fido::kListWhole) {
      state.SkipWithError("listFile failed");
      break;
    }
  state.counters["messages"] = static_cast<double>(kFolderMessages);
  fido::clearMessageState();
}
BENCHMARK(BM_ListNetmailFolder)->Unit(benchmark::kMillisecond);

void BM_CatNetmailFolder(benchmark::State& state) {
  const std::string& dir = storedFolder();
  std::vector<char> buffer(1 << 16);
  for (auto _ : state)
    for (const auto& e : fs::directory_iterator(dir)) {
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(e.path().c_str(), "rb"), std::fclose);
      while (in && std::fread(buffer.data(), 1, buffer.size(), in.get()) == buffer.size()) {
      }
    }
}
BENCHMARK(BM_CatNetmailFolder)->Unit(benchmark::kMillisecond);

}  // namespace
