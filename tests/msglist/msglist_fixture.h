#pragma once
// The main screen on a memory terminal with a message list set up by hand, for the list, viewer
// and attribute-editor tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "dialogs/dialogs.h"
#include "fido/store.h"
#include "fido/records.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "msglist/list.h"
#include "msglist/viewer.h"
#include "support/packet_builder.h"
#include "toolkit/backend_memory.h"
#include "toolkit/files.h"
#include "toolkit/keys.h"
#include "toolkit/window.h"

namespace msglisttest {

class MsgListTest : public ::testing::Test {
 protected:
  toolkit::MemoryBackend* term = nullptr;
  testsupport::TempDir files;

  // A fresh screen of the given size; quick view as the list is to show it.
  void start(int columns = 80, int rows = 25, bool quickView = true) {
    term = &toolkit::installMemoryBackend(columns, rows);
    toolkit::resetScreenForTests();
    fido::state() = fido::MessageListState{};
    frame::program() = frame::Program{};
    frame::program().quickView = quickView;
    dialogs::headerFlags() = {};
    toolkit::resetFileFaults();
    config::live() = config::defaults();
    frame::buildScreen();
    msglist::listState() = msglist::ListState{};
    msglist::setKludgesHidden(false);
    frame::keyBars().listKeyBar[1].enabled = false;
  }
  void TearDown() override {
    fido::state() = fido::MessageListState{};
    toolkit::resetFileFaults();
    toolkit::clearKeyQueue();
  }

  // A small packet of three messages: echomail, netmail, echomail from a point. openText: the
  // source file holding the first message's text is open (the quick view reads its lines there);
  // without it, no file is open (nothing to write the header into).
  void loadSmallPacket(bool openText = false) {
    auto& st = fido::state();
    st.heldStore = fido::packetStore();
    auto& h = st.packetHeader;
    h.origZone = 2, h.origNet = 5020, h.origNode = 1042, h.destZone = 2, h.destNet = 5020, h.destNode = 52;
    h.year = 2024, h.month = 2, h.day = 7, h.hour = 14, h.minute = 5, h.second = 9;
    const char pw[] = "SECRET";
    for (size_t i = 0; i < 6; ++i) h.password[i] = static_cast<std::uint8_t>(pw[i]);
    // The first message's text stands behind an empty one, which the others point at.
    auto& a = add("Ivan Petrov", "All", "Kernel question", "RU.LINUX");
    a.textOffset = 1;
    const std::string path = files.write(
        "small.pkt", std::string("\0AREA:RU.LINUX\rHello All!\r> quoted line\r--- GoldED\r\0", 52));
    if (openText) st.sourceFile = toolkit::File::open(path, toolkit::OpenMode::Read);
    add("Sysop", "Ivan Petrov", "Re: hello", "");
    add("Point Five", "Sysop", "Test", "FIDO.TEST");
  }

  fido::MessageEntry& add(const std::string& from, const std::string& to, const std::string& subject,
                          const std::string& area) {
    auto e = std::make_unique<fido::MessageEntry>();
    e->fromName = from;
    e->toName = to;
    e->subject = subject;
    e->hasArea = !area.empty();
    e->area = area;
    e->dateTime = "07 Mar 24  14:05:09";
    e->orig = {2, 5020, 1042, 0, {}};
    e->dest = {2, 5020, 52, 0, {}};
    e->size = 120;
    auto& st = fido::state();
    st.addEntry(std::move(*e));
    if (!st.currentMessage) st.currentMessage = st.messageList.front();
    return *st.messageList.back();
  }

  // A screen with the trailing blanks of every row removed (they cannot be seen).
  static std::string trimRows(const std::string& screen) {
    std::string out;
    size_t start = 0;
    while (start < screen.size()) {
      size_t end = screen.find('\n', start);
      if (end == std::string::npos) end = screen.size();
      std::string line = screen.substr(start, end - start);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line;
      out += '\n';
      start = end + 1;
    }
    return out;
  }
  // Compares a screen (trailing blanks removed) and shows the whole screen when it differs.
  static void expectScreen(const std::string& actual, const std::string& expected) {
    const std::string shown = trimRows(actual);
    EXPECT_TRUE(shown == expected) << "screen:\n" << shown << "expected:\n" << expected;
  }
  // Row r of a captured or dumped screen.
  static std::string row(const std::string& screen, int r) {
    size_t start = 0;
    for (int i = 0; i < r; ++i) start = screen.find('\n', start) + 1;
    return screen.substr(start, screen.find('\n', start) - start);
  }
  // The attribute of one cell now on the screen.
  std::uint8_t attrAt(int col, int r) {
    toolkit::WREFRESH();
    return term->cellAt(col, r).attr;
  }
};

}  // namespace msglisttest
