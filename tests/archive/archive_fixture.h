#pragma once
// The main screen on a memory terminal, a private scratch directory (also the temporary directory
// of the command set in force) and helpers to make archives with Debian's tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "config/config.h"
#include "dialogs/dialogs.h"
#include "fido/records.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "support/packet_builder.h"
#include "toolkit/archives/archives.h"
#include "toolkit/backend_memory.h"
#include "toolkit/files.h"
#include "toolkit/keys.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace archivetest {

namespace fs = std::filesystem;

class ArchiveTest : public ::testing::Test {
 protected:
  toolkit::MemoryBackend* term = nullptr;
  fs::path root;  // everything the test makes lies here
  fs::path savedCwd;

  void SetUp() override {
    term = &toolkit::installMemoryBackend(80, 25);
    toolkit::resetScreenForTests();
    fido::state() = fido::MessageListState{};
    frame::program() = frame::Program{};
    dialogs::headerFlags() = {};
    toolkit::resetFileFaults();
    config::live() = config::defaults();
    std::string templ = (fs::temp_directory_path() / "corvina-archive-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root = templ;
    config::live().commandSets[0].tempDir = (root / "tmp").string();
    config::live().commandSets[0].viewerCommand.clear();  // never start a pager
    frame::buildScreen();
    archive::resetArchiveState();
    savedCwd = fs::current_path();
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(savedCwd, ec);
    fido::state() = fido::MessageListState{};
    archive::resetArchiveState();
    toolkit::clearKeyQueue();
    if (!root.empty()) fs::remove_all(root, ec);
  }

  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
  static bool haveTool(const char* name) {
    return run(std::string("command -v ") + name + " >/dev/null 2>&1");
  }
  static void writeFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A packet of one message whose sender and subject show in the message list.
  static std::string packetBytes(const std::string& from, const std::string& subject) {
    using testsupport::PackedMessage;
    return testsupport::PacketBuilder()
        .message(PackedMessage().from(from, 5020, 7).subj(subject).echo("TEST").line("Hello"))
        .terminator()
        .bytes();
  }
  // Names of the regular files directly in dir, sorted.
  static std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static bool contains(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos;
  }
  static std::string row(const std::string& screen, int r) {
    size_t start = 0;
    for (int i = 0; i < r; ++i) start = screen.find('\n', start) + 1;
    std::string line = screen.substr(start, screen.find('\n', start) - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }
  const std::vector<std::string>& captures() const { return term->captures(); }
};

// The keys of a script.
namespace k = toolkit::keys;

}  // namespace archivetest
