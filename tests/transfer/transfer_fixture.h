#pragma once
// The main screen on a memory terminal, an empty message list, error texts collected instead of
// shown, and helpers to load packets and stored messages written by the builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../fido/writer_fixture.h"
#include "config/config.h"
#include "dialogs/dialogs.h"
#include "fido/store.h"
#include "fido/jam.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "msglist/list.h"
#include "select/select.h"
#include "support/packet_builder.h"
#include "toolkit/backend_memory.h"
#include "toolkit/files.h"
#include "toolkit/keys.h"
#include "toolkit/reporter.h"
#include "toolkit/status.h"
#include "toolkit/window.h"
#include "transfer/commands.h"
#include "transfer/internal.h"

namespace transfertest {

namespace keys = toolkit::keys;
using testsupport::PackedMessage;
using testsupport::PacketBuilder;

class TransferTest : public ::testing::Test {
 protected:
  TransferTest() {
    freshScreen();
    fido::state() = fido::MessageListState{};
    frame::program() = frame::Program{};
    dialogs::headerFlags() = {};
    toolkit::resetFileFaults();
    config::live() = config::defaults();
    config::live().sortEnabled = 0;
    msglist::listState() = msglist::ListState{};
    transfer::headerValues() = {};
    frame::viewChanges().packetRewritten = false;
  }
  ~TransferTest() override {
    (void)fido::closeSource();
    fido::state() = fido::MessageListState{};
    toolkit::resetFileFaults();
    toolkit::clearKeyQueue();
    toolkit::resetScreenForTests();
  }

  // A new terminal with an empty key script, and the screen's windows built on it.
  void freshScreen() {
    term = &toolkit::installMemoryBackend(80, 25);
    toolkit::resetScreenForTests();
    toolkit::clearKeyQueue();
    frame::buildScreen();
  }

  fido::MessageListState& s() { return fido::state(); }
  fido::MessageEntry& msg(size_t i) { return *fido::state().messageList.at(i); }

  // The writers' tests' packets and file helpers (tests/fido/writer_fixture.h).
  static std::vector<PackedMessage> fiveMessages() { return writertest::fiveMessages(); }
  static std::string packetOf(const std::vector<PackedMessage>& messages, bool terminator = true) {
    return writertest::packetOf(messages, terminator);
  }
  // Writes and loads a packet as the open packet of the list.
  std::string loadPacket(const std::string& name, const std::string& bytes) {
    const std::string path = dir.write(name, bytes);
    EXPECT_EQ(fido::readPacket(path), toolkit::kOk) << path;
    if (!s().messageList.empty()) selection::sortLoadedMessages();  // as the program loads a list
    msglist::listState().currentPath = path;
    s().currentMessage = s().messageList.empty() ? nullptr : s().messageList.front();
    return path;
  }
  void mark(std::initializer_list<size_t> indices) {
    for (size_t i : indices) msg(i).mark = '*';
    s().markedCount = transfer::countMarked();
  }
  static std::string read(const std::string& path) { return writertest::readFile(path); }
  static std::vector<std::string> namesIn(const std::string& d) { return writertest::namesIn(d); }
  // The JAM base at path as the screen shows it: through a packet of its messages (view.pkt in
  // dir), the list in front, its first message current.
  void showBase(const std::string& path) {
    (void)fido::closeSource();
    s() = fido::MessageListState{};
    fido::MessageListState listed;
    fido::jam::OpenBase open;
    ASSERT_EQ(fido::jam::readBase(listed, path, open, false), 0);
    toolkit::File view = toolkit::File::open(dir.path() + "/view.pkt", toolkit::OpenMode::Create);
    ASSERT_TRUE(fido::jam::writeViewPacket(open, listed, view) && view.close());
    ASSERT_EQ(fido::readPacket(dir.path() + "/view.pkt"), 0);
    fido::jam::takeBaseFields(s(), listed);
    s().heldStore = fido::jamStore();
    s().readOnly = true;
    s().jamBase = open.base.paths.jhr;
    s().jamModCounter = open.base.header.modCounter;
    s().currentMessage = s().messageList.front();
    msglist::listState().currentPath = open.base.paths.jhr;
    frame::program().reopenRequested = false;
  }
  // Keys that replace the target dialog's text and leave the form on the text field.
  void typeTarget(const std::string& path) {
    term->key(keys::End);
    for (int i = 0; i < 300; ++i) term->key(keys::Backspace);
    term->text(path);
  }

  toolkit::MemoryBackend* term = nullptr;
  testsupport::TempDir dir;
  std::vector<std::string> errors;
  toolkit::CollectingReporter collected{errors};
  const toolkit::ReportTo reportTo{collected};
};

// The commands' tests on the five messages of fiveMessages() in an open packet.
class FiveMessagesTest : public TransferTest {
 protected:
  std::string original;
  std::string packet;
  void loadFive() {
    original = packetOf(fiveMessages());
    packet = loadPacket("five.pkt", original);
  }
  // The target dialog: the path typed, then the button of the kind (0 Pkt, 1 Msg, 2 Text) pressed.
  void chooseTarget(const std::string& path, int kind) {
    typeTarget(path);
    for (int i = 0; i <= kind; ++i) term->key(keys::Tab);
    term->key(keys::Enter);
  }
};

}  // namespace transfertest
