#pragma once
// The bodies of the fuzz targets that read stored messages, folders, control lines, the internal
// unzip, the help file and the product list. Each takes any bytes; the fuzz_*.cpp files hand them
// to libFuzzer and the tests replay the seeds of fuzz/corpus/<name>/ through the same functions.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/export.h"
#include "dialogs/dialogs.h"
#include "fido/control.h"
#include "fido/listing.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "toolkit/archives/archives.h"
#include "toolkit/msgtext.h"
#include "toolkit/reporter.h"
#include "transfer/commands.h"

namespace fuzztargets {

// A private folder for the run's scratch files (one per process).
inline const std::string& scratchDir() {
  static const std::string dir = [] {
    std::string d = "/tmp/corvina-fuzz-" + std::to_string(::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

inline std::string writeScratch(const std::string& name, std::string_view bytes) {
  const std::string path = scratchDir() + "/" + name;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// Where --list and --export write: nowhere.
inline std::FILE* sink() {
  static std::FILE* null = std::fopen("/dev/null", "w");
  return null;
}

inline void quietErrors() {
  static toolkit::QuietReporter quiet;
  (void)toolkit::installReporter(&quiet);
}

// Lists and exports path as the command line does (the modes install their own error stream).
inline void listAndExport(const std::string& path) {
  (void)fido::listFile(path, sink(), sink());
  (void)app::exportFile(path, sink(), sink());
  quietErrors();
}

// The bytes as one stored message: read for the screen, then listed and exported.
inline void storedMessage(std::string_view bytes) {
  quietErrors();
  const std::string path = writeScratch("one.msg", bytes);
  if (fido::readStoredMessage(path) == 0) (void)fido::readMessageText(true, 1 + static_cast<int>(bytes.size() % 90));
  fido::clearMessageState();
  listAndExport(path);
  fido::clearMessageState();
  std::remove(path.c_str());
}

// The bytes cut into one to four *.msg files of a folder (the first byte says how many), scanned,
// every message read for the screen, then the folder listed and exported.
inline void folderScan(std::string_view bytes) {
  quietErrors();
  const std::string dir = scratchDir() + "/folder";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::size_t files = bytes.empty() ? 0 : 1 + static_cast<unsigned char>(bytes[0]) % 4;
  if (!bytes.empty()) bytes.remove_prefix(1);
  const char* names[] = {"1.msg", "10.msg", "2.MSG", "note.msg"};
  for (std::size_t i = 0; i < files; ++i) {
    const std::size_t from = bytes.size() * i / files, to = bytes.size() * (i + 1) / files;
    if (std::FILE* f = std::fopen((dir + "/" + names[i]).c_str(), "wb")) {
      if (to > from) std::fwrite(bytes.data() + from, 1, to - from, f);
      std::fclose(f);
    }
  }
  const std::string saved = std::filesystem::current_path().string();
  if (fido::scanNetmailFolder(dir) == 0 && ::chdir(dir.c_str()) == 0) {
    for (auto& e : fido::state().messageList) {
      fido::state().currentMessage = e;
      (void)fido::readMessageText(true, 40);
    }
    if (::chdir(saved.c_str()) != 0) return;
  }
  fido::clearMessageState();
  listAndExport(dir);
  fido::clearMessageState();
}

// The bytes as the lines of a text (as the line reader splits them): the control-line parser, both
// ways of classing lines and the wrapper at a width from the first byte, tabs expanded first.
inline void controlLines(std::string_view bytes) {
  const std::size_t width = bytes.empty() ? 1 : 1 + static_cast<unsigned char>(bytes[0]) % 100;
  const bool utf8 = !bytes.empty() && (bytes[0] & 1);
  fido::MessageEntry entry;
  fido::LineClassTracker tracker;
  std::vector<std::uint8_t> classes(bytes.size() + 1);
  std::vector<std::string_view> pieces;
  fido::ControlParser parser;
  std::string_view rest = bytes, view;
  std::string expanded;
  bool more = true;
  for (int n = 0; toolkit::nextTextLine(rest, view, 8191, more); ++n) {
    const std::string line(view);
    parser.parseLine(line, n, entry);
    fido::LookAhead need;
    (void)fido::classifyWithoutLookAhead(n, line, need);
    (void)fido::classifyLine(n, line, !more);
    tracker.add(n, line, more, &classes[static_cast<std::size_t>(n)]);
    fido::wrapLine(fido::expandLineTabs(line, utf8, expanded), width, utf8, pieces);
    if (!more) break;
  }
  tracker.finish(true);
  parser.end(entry);
}

// The bytes as a ZIP archive: every member (at most eight) unpacked by the internal unzip.
inline void unzip(std::string_view bytes) {
  const std::string path = writeScratch("in.zip", bytes);
  const std::string out = scratchDir() + "/unzipped";
  std::filesystem::create_directories(out);
  std::vector<toolkit::ArchiveMember> members;
  if (toolkit::readArchiveMembers(toolkit::kArchiveZip, path, members, [](unsigned) {}) == 0) {
    for (std::size_t i = 0; i < members.size() && i < 8; ++i) (void)toolkit::FUNZIP(path, members[i].name, out);
  }
  (void)toolkit::FUNZIP(path, "missing", out);
  std::filesystem::remove_all(out);
  std::remove(path.c_str());
}

// The bytes as the help file (a few topics looked up) and as the product list (a few codes,
// two of them taken from the input).
inline void helpAndProducts(std::string_view bytes) {
  const std::string path = writeScratch("data", bytes);
  bool opened = false;
  const std::string firstWord(bytes.substr(0, std::min<std::size_t>(bytes.find_first_of(" \r\n"), 32)));
  for (const std::string& topic : {std::string("Main"), std::string("EditPktHeader"), firstWord})
    (void)frame::readHelpTopic(path, topic, opened);
  frame::Program& p = frame::program();
  const std::string savedList = p.productListPath;
  p.productListPath = path;
  std::vector<std::uint16_t> codes = {0, 0xFFFF};
  if (bytes.size() >= 3) {
    codes.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[1]) |
                                               (static_cast<unsigned char>(bytes[2]) << 8)));
  }
  for (const std::uint16_t code : codes) (void)dialogs::lookupProductName(code);
  p.productListPath = savedList;
  std::remove(path.c_str());
}

}  // namespace fuzztargets
