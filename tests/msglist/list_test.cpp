// The message list on the memory terminal: layout, marks, counter, key bar and keys.
#include <gtest/gtest.h>

#include "fido/store.h"
#include "fido/readers.h"
#include "frame/screen.h"
#include "msglist/list.h"
#include "msglist_fixture.h"
#include "support/packet_builder.h"
#include "toolkit/keys.h"
#include "toolkit/strings.h"

namespace msglisttest {
namespace {

using toolkit::keyForChar;
namespace keys = toolkit::keys;

class MessageList : public MsgListTest {};

TEST_F(MessageList, ScreenWithQuickView) {
  start(80, 25, true);
  loadSmallPacket(true);
  term->capture().key(keys::Esc);
  EXPECT_EQ(msglist::runMessageList("/mail/in/0001.pkt").key(), 27);
  ASSERT_EQ(term->captures().size(), 1u);
  expectScreen(term->captures()[0], R"S(────────────────────────────────────────────────────────────────────────────────
Packet from: 2:5020/1042                        Data/Time:  7 Mar 2024  14:05:09
Packet to  : 2:5020/52                          Password : SECRET
════════════════════════════════════════════════════════════════════════════════
    1   Ivan Petrov               All                       RU.LINUX
    2   Sysop                     Ivan Petrov               <Netmail>
    3   Point Five                Sysop                     FIDO.TEST









════════════════════════════════════════════════════════════════════════════════
Subj: Kernel question
────────────────────────────────────────────────────────────────────────────────
Hello All!
> quoted line
--- GoldED


1Help   2Save   3Load   4Edit   5Copy   6Move   7Search 8Delete 9Setup  10Exit
)S");
}

TEST_F(MessageList, ScreenWithoutQuickView) {
  start(80, 25, false);
  loadSmallPacket();
  // Down moves to the second message, so the subject bar must read "Re: hello". Without the quick
  // view the list is 17 rows high instead of 12, having taken over its five rows.
  term->key(keys::Down).capture().key(keys::Esc);
  (void)msglist::runMessageList("/mail/in/0001.pkt");
  expectScreen(term->captures()[0], R"S(────────────────────────────────────────────────────────────────────────────────
Packet from: 2:5020/1042                        Data/Time:  7 Mar 2024  14:05:09
Packet to  : 2:5020/52                          Password : SECRET
════════════════════════════════════════════════════════════════════════════════
    1   Ivan Petrov               All                       RU.LINUX
    2   Sysop                     Ivan Petrov               <Netmail>
    3   Point Five                Sysop                     FIDO.TEST














════════════════════════════════════════════════════════════════════════════════
Subj: Re: hello
────────────────────────────────────────────────────────────────────────────────
1Help   2Save   3Load   4Edit   5Copy   6Move   7Search 8Delete 9Setup  10Exit
)S");
}

TEST_F(MessageList, WideScreenColumns) {
  start(132, 43, true);
  loadSmallPacket();
  term->capture().key(keys::Esc);
  (void)msglist::runMessageList("/mail/in/0001.pkt");
  EXPECT_EQ(msglist::listState().nameWidth, 40);
  EXPECT_EQ(msglist::listState().areaWidth, 43);
  // 133 characters: the pick list shows the first 132.
  EXPECT_EQ(toolkit::utf8Length(msglist::formatListLine(fido::state(), 0)), 133u);
  const std::string expected = "    1   " + toolkit::fitColumns("Ivan Petrov", 40) + " " +
                               toolkit::fitColumns("All", 40) + " " + toolkit::fitColumns("RU.LINUX", 42);
  EXPECT_EQ(row(term->captures()[0], 4), expected);
}

TEST_F(MessageList, StateMarksOnTheBorders) {
  start();
  loadSmallPacket();
  // The flags are set after start and loadSmallPacket, since start resets the list state and the
  // header flags.
  fido::state().packetDamaged = true;
  fido::state().readOnly = true;
  dialogs::headerFlags().headerChanged = true;
  term->capture().key(keys::Esc);
  (void)msglist::runMessageList("/mail/in/0001.pkt");
  const std::string& s = term->captures()[0];
  EXPECT_EQ(row(s, 0).find("──┤b├───"), 0u);
  // rfind gives a byte offset, and the line-drawing characters take three bytes each in UTF-8, so
  // the position is worked out from string sizes rather than from columns. Equality means that the
  // mark ends the row.
  EXPECT_EQ(row(s, 0).rfind("───┤ro├"), row(s, 0).size() - std::string("───┤ro├").size());
  EXPECT_EQ(row(s, 3).find("══╡u╞══"), 0u);
  const auto panel = frame::screen().headerPanel;
  // Column 3 is the letter b and column 77 the r of "ro"; on the lower border column 3 is the u,
  // and column 2 its bracket, which has a different scheme entry from the letter.
  EXPECT_EQ(term->cellAt(3, 0).attr, toolkit::WGETSCHCOLOR(panel, 4));
  EXPECT_EQ(term->cellAt(77, 0).attr, toolkit::WGETSCHCOLOR(panel, 4));
  EXPECT_EQ(term->cellAt(3, 3).attr, toolkit::WGETSCHCOLOR(panel, 6));
  EXPECT_EQ(term->cellAt(2, 3).attr, toolkit::WGETSCHCOLOR(panel, 2));
}

TEST_F(MessageList, NoMarksOnAHealthyPacket) {
  start();
  loadSmallPacket();
  term->capture().key(keys::Esc);
  (void)msglist::runMessageList("/mail/in/0001.pkt");
  EXPECT_EQ(row(term->captures()[0], 0).find("┤"), std::string::npos);
  EXPECT_EQ(row(term->captures()[0], 3).find("╡"), std::string::npos);
}

TEST_F(MessageList, SelectedCounterAndSpaceOnTheLastLine) {
  start();
  loadSmallPacket();
  // Space marks and moves down; on the last line it marks and the cursor stays.
  term->key(keys::Space).capture().key(keys::End).key(keys::Space).capture();
  // The first Space here takes the mark off the last message, and the cursor stays. Home and Space
  // then unmark the first and step down, which leaves the count at 0 and the cursor on index 1.
  term->key(keys::Space).key(keys::Home).key(keys::Space).capture().key(keys::Esc);
  (void)msglist::runMessageList("/mail/in/0001.pkt");
  const auto& c = term->captures();
  EXPECT_EQ(row(c[0], 16).find("══════ Selected: 1 ═══"), 0u);
  EXPECT_EQ(row(c[0], 4).substr(0, 12), "    1 * Ivan");
  EXPECT_EQ(row(c[1], 16).find("══════ Selected: 2 ═══"), 0u);
  EXPECT_EQ(row(c[1], 17), "Subj: Test" + std::string(70, ' '));
  EXPECT_EQ(row(c[1], 6).substr(0, 12), "    3 * Poin");
  // Unmarking the last marked message gives the plain border back.
  EXPECT_EQ(row(c[2], 16).find("Selected"), std::string::npos);
  EXPECT_EQ(row(c[2], 6).substr(0, 12), "    3   Poin");
  EXPECT_EQ(fido::state().markedCount, 0u);
  EXPECT_EQ(msglist::listState().currentIndex, 1);
}

// The counter's field is border again after any count, also one of five digits.
TEST_F(MessageList, CounterLeavesNoBlankBehind) {
  start(80, 25, true);
  toolkit::WACTIVE(frame::screen().subjectBar);
  std::string border;
  for (int i = 0; i < 80; ++i) border += "═";
  for (const unsigned count : {10000u, 0u}) {
    fido::state().markedCount = count;
    msglist::drawSelectedCount();
  }
  toolkit::WREFRESH();
  EXPECT_EQ(row(term->dumpText(), 16), border);
  fido::state().markedCount = 10000;
  msglist::drawSelectedCount();
  fido::state().markedCount = 9;
  msglist::drawSelectedCount();
  toolkit::WREFRESH();
  std::string rest;
  // The text up to and including the blank after 9 takes 19 columns, against 23 for 10000, so four
  // columns have to turn from digits and blank back into border.
  for (int i = 0; i < 80 - 19; ++i) rest += "═";
  EXPECT_EQ(row(term->dumpText(), 16), "══════ Selected: 9 " + rest);
}

TEST_F(MessageList, SaveSlotDisabledUntilTheHeaderChanged) {
  start();
  loadSmallPacket();
  term->capture().key(keys::Esc);
  (void)msglist::runMessageList("/mail/in/0001.pkt");
  const auto bar = frame::screen().keyBarWindow;
  EXPECT_EQ(row(term->captures()[0], 24),
            "1Help   2Save   3Load   4Edit   5Copy   6Move   7Search 8Delete 9Setup  10Exit  ");
  // These slots are 8 columns apart, a digit and then its label: the label of slot 2 starts at
  // column 9 and that of slot 3 at 17.
  EXPECT_EQ(attrAt(9, 24), toolkit::WGETSCHCOLOR(bar, 7));  // "Save  " dimmed
  EXPECT_EQ(attrAt(17, 24), toolkit::WGETSCHCOLOR(bar, 5));
  EXPECT_EQ(attrAt(0, 24), toolkit::WGETSCHCOLOR(bar, 1));
  // If the two colours were equal, the checks above could not tell a disabled slot from an enabled
  // one.
  EXPECT_NE(toolkit::WGETSCHCOLOR(bar, 7), toolkit::WGETSCHCOLOR(bar, 5));

  // There is no start in between: the second run has to enable the slot from the flag alone, and
  // attrAt reads the screen that this run leaves behind.
  dialogs::headerFlags().headerChanged = true;
  term->capture().key(keys::Esc);
  (void)msglist::runMessageList("/mail/in/0001.pkt");
  EXPECT_EQ(attrAt(9, 24), toolkit::WGETSCHCOLOR(bar, 5));
}

// "8" on the main row carries scan code 9 like "*"; the keypad "*" has scan 55.
TEST_F(MessageList, EightAndStarInvertTheMarks) {
  for (const std::uint32_t key : {keyForChar('8'), keyForChar('*'), toolkit::keypadKey('*')}) {
    SCOPED_TRACE(key);
    start();
    loadSmallPacket();
    // Space marks message 1 and moves on; inverting three messages of which one is marked leaves
    // messages 2 and 3, so the count goes from 1 to 2.
    term->key(keys::Space).key(key).capture().key(keys::Esc);
    (void)msglist::runMessageList("/mail/in/0001.pkt");
    const auto& st = fido::state();
    EXPECT_EQ(st.messageList[0]->mark, ' ');
    EXPECT_NE(st.messageList[1]->mark, ' ');
    EXPECT_NE(st.messageList[2]->mark, ' ');
    EXPECT_EQ(st.markedCount, 2u);
    EXPECT_NE(row(term->captures()[0], 16).find(" Selected: 2 "), std::string::npos);
  }
}

TEST_F(MessageList, FolderModeNumbersShowWholeAndDates) {
  start();
  auto& st = fido::state();
  st.heldStore = fido::folderStore("");
  add("Ivan", "Sysop", "one", "").messageNumber = 65537;
  add("Ivan", "Sysop", "two", "").messageNumber = 70000;
  add("Ivan", "Sysop", "three", "").messageNumber = 12;
  term->capture().key('i').capture().key(keys::Esc);
  (void)msglist::runMessageList("");
  const auto& s = term->captures()[0];
  EXPECT_EQ(row(s, 4).substr(0, 8), "65537   ");
  EXPECT_EQ(row(s, 5).substr(0, 8), "70000   ");
  EXPECT_EQ(row(s, 6).substr(0, 8), "   12   ");
  EXPECT_EQ(row(s, 4).substr(60), "07 Mar 24  14:05:09 ");
  // No packet header in folder mode: the panel's values are blank.
  EXPECT_EQ(row(s, 1), "Packet from:" + std::string(36, ' ') + "Data/Time:" + std::string(22, ' '));
  EXPECT_EQ(term->captures()[1], s);  // "i" does nothing here
}

// A packet of more messages than five digits count: every row's number is whole and the columns
// stay aligned (the third column gives the room).
TEST_F(MessageList, NumbersOfALongPacketAreWholeAndAligned) {
  start();
  fido::state().heldStore = fido::packetStore();
  constexpr int kCount = 100000;
  for (int i = 0; i < kCount; ++i) add("Ivan", "Sysop", "s", "RU.LINUX");
  term->key(keys::Esc);
  (void)msglist::runMessageList("/mail/in/0001.pkt");
  const std::string first = msglist::formatListLine(fido::state(), 0);
  const std::string last = msglist::formatListLine(fido::state(), kCount - 1);
  EXPECT_EQ(first.substr(0, 9), "     1   ");
  EXPECT_EQ(last.substr(0, 9), "100000   ");
  EXPECT_EQ(first.size(), last.size());
  EXPECT_EQ(first.find("Sysop"), last.find("Sysop"));
}

TEST_F(MessageList, PacketAddressesAndPassword) {
  struct Case {
    std::uint16_t origPoint, origNet, auxNet;
    const char* password;
    const char* sender;
    const char* shownPassword;
  };
  // An origNet of 0xFFFF gives way to auxNet when the sender has a point, so the first case shows
  // net 450. With point 0 it stays 65535, and an ordinary net such as 5020 is shown even though
  // auxNet is filled in.
  const Case cases[] = {
      {5, 0xFFFF, 450, "ABCDEFGH", "2:450/1042.5", "ABCDEFGH"},
      {0, 0xFFFF, 450, "", "2:65535/1042", "<none>  "},
      {5, 5020, 450, "x", "2:5020/1042.5", "x       "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    start();
    loadSmallPacket();
    auto& h = fido::state().packetHeader;
    h.origPoint = c.origPoint, h.origNet = c.origNet, h.auxNet = c.auxNet;
    // loadSmallPacket has put SECRET there; without the clearing, "x" would read as "xECRET".
    h.password = {};
    for (size_t i = 0; c.password[i] != '\0'; ++i) h.password[i] = static_cast<std::uint8_t>(c.password[i]);
    term->capture().key(keys::Esc);
    (void)msglist::runMessageList("/mail/in/0001.pkt");
    const auto& s = term->captures()[0];
    // The extra blank shows that the address ends there; "2:65535/1042" would otherwise also match
    // a row that went on with a point.
    EXPECT_EQ(row(s, 1).substr(13, std::string(c.sender).size() + 1), std::string(c.sender) + " ");
    EXPECT_EQ(row(s, 2).substr(59, 8), c.shownPassword);
  }
}

TEST_F(MessageList, EmptyPacketConsumesMessageKeys) {
  start();
  fido::state().heldStore = fido::packetStore();
  term->capture()
      .keys({keys::Enter, keys::Space, keys::Ins, keys::F5, keys::F6, keys::F8, keys::Del, '*', '+'})
      .capture()
      .key(keys::F10);
  EXPECT_EQ(msglist::runMessageList("/mail/in/empty.pkt").key(), 27);
  EXPECT_EQ(term->captures()[0], term->captures()[1]);
  EXPECT_TRUE(term->scriptDone());
}

// Without a packet file the header is never written and the closing question is not asked (a
// question would wait for a key the script does not have).
TEST_F(MessageList, FolderModeHasNoHeaderToSave) {
  start();
  fido::state().heldStore = fido::folderStore("");
  add("Ivan", "Sysop", "one", "").messageNumber = 2;
  dialogs::headerFlags().headerChanged = true;
  term->capture().keys({keys::F2, keys::F4}).capture().key(keys::Esc);
  EXPECT_EQ(msglist::runMessageList("").key(), 27);
  EXPECT_EQ(term->captures()[0], term->captures()[1]);
  EXPECT_FALSE(dialogs::headerFlags().headerChanged);
  EXPECT_TRUE(term->scriptDone());
}

TEST_F(MessageList, ExitAndLoadFlags) {
  start();
  loadSmallPacket();
  term->key(toolkit::altKey('x'));
  (void)msglist::runMessageList("/mail/in/0001.pkt");
  EXPECT_TRUE(frame::program().exitRequested);
  EXPECT_FALSE(frame::program().browseRequested);

  // start replaces frame::program(), so the exit request of the first half cannot be mistaken for
  // an effect of F3.
  start();
  loadSmallPacket();
  term->key(keys::F3);
  (void)msglist::runMessageList("/mail/in/0001.pkt");
  EXPECT_TRUE(frame::program().browseRequested);
  EXPECT_FALSE(frame::program().exitRequested);
}

// A real packet: Enter opens the viewer, Right in the viewer steps to the next message through the
// list, Left on the first message is ignored.
class MessageListOnCorpus : public MsgListTest {
 protected:
  std::string packet = std::string(CORVINA_CORPUS_DIR) + "/pkt/libftn/bundle.pkt";
  void SetUp() override {
    if (!toolkit::fileExists(packet)) GTEST_SKIP() << "corpus not present";
  }
};

TEST_F(MessageListOnCorpus, RightStepsThroughTheList) {
  start();
  ASSERT_EQ(fido::readPacket(packet), 0);
  fido::state().heldStore = fido::packetStore();
  const auto count = fido::state().messageCount();
  ASSERT_GE(count, 5u);
  term->keys({keys::Down, keys::Down, keys::Enter}).capture().key(keys::Right).capture();
  term->key(keys::Esc).capture().key(keys::Esc);
  (void)msglist::runMessageList(packet);
  const auto& c = term->captures();
  const std::string total = std::to_string(count);
  EXPECT_EQ(row(c[0], 1).substr(0, 6 + 18 + total.size()), "Msg : 3 - " + total + "  (bundle.pkt)");
  EXPECT_EQ(row(c[1], 1).substr(0, 6 + 18 + total.size()), "Msg : 4 - " + total + "  (bundle.pkt)");
  EXPECT_EQ(row(c[2], 1).substr(0, 8), "Packet f");
  EXPECT_EQ(msglist::listState().currentIndex, 3);
  EXPECT_FALSE(fido::state().sourceFile.isOpen());  // closed when the list ends
}

TEST_F(MessageListOnCorpus, AutoViewOpensTheFirstMessageAndLeftIsIgnoredThere) {
  start();
  ASSERT_EQ(fido::readPacket(packet), 0);
  fido::state().heldStore = fido::packetStore();
  frame::program().autoViewMessage = true;
  term->capture().key(keys::Left).capture().key(keys::Esc).key(keys::Esc);
  (void)msglist::runMessageList(packet);
  const auto& c = term->captures();
  EXPECT_EQ(row(c[0], 1).substr(0, 10), "Msg : 1 - ");
  EXPECT_EQ(c[1], c[0]);
  EXPECT_TRUE(term->scriptDone());
}

// Keys typed ahead are handled without drawing between them: the screen after forty Down keys
// is the one drawn key by key, reached with a few flushes instead of one per key.
TEST_F(MessageList, KeysTypedAheadAreDrawnOnce) {
  struct Run {
    std::string screen;
    int flushes;
  };
  auto run = [this](bool typeahead) {
    start();
    for (int i = 0; i < 60; ++i)
      add("Sender " + std::to_string(i), "All", "Subject " + std::to_string(i), "AREA");
    term->typeahead(typeahead);
    for (int i = 0; i < 40; ++i) term->key(keys::Down);
    term->capture().key(keys::Esc);
    (void)msglist::runMessageList("/mail/in/0001.pkt");
    return Run{term->captures().at(0), term->flushes()};
  };
  const Run drawnEachKey = run(false), typedAhead = run(true);
  EXPECT_EQ(typedAhead.screen, drawnEachKey.screen);
  // Key by key, forty Downs need at least one flush each; typed ahead, the limit of 3 does not
  // depend on the number of keys.
  EXPECT_GE(drawnEachKey.flushes, 40);
  EXPECT_LE(typedAhead.flushes, 3);
}

// A burst of keys typed ahead that mixes moves with marks, the viewer, a resize, a wheel notch and
// Ctrl-L leaves every screen shown and the marks as the same keys handled one at a time: Space
// and Enter act on the row the moves before them reached, the subject bar and the quick view
// show the row the cursor ends on.
TEST_F(MessageList, KeysTypedAheadEndAsKeyByKey) {
  using Kind = toolkit::MouseEvent::Kind;
  testsupport::PacketBuilder packet;
  for (int i = 0; i < 60; ++i)
    packet.message(testsupport::PackedMessage()
                       .from("Sender " + std::to_string(i), 1, static_cast<std::uint16_t>(i + 1))
                       .subj("Subject " + std::to_string(i))
                       .echo("AREA" + std::to_string(i % 3))
                       .line("Text of message " + std::to_string(i))
                       .line("second line " + std::to_string(i)));
  const std::string path = files.write("burst.pkt", packet.terminator().bytes());
  struct Run {
    std::vector<std::string> screens;
    std::string attrs;
    std::string marks;
    int current;
  };
  auto run = [&](bool typeahead) {
    start();
    fido::state().heldStore = fido::packetStore();
    EXPECT_EQ(fido::readPacket(path), 0);
    term->typeahead(typeahead);
    for (int i = 0; i < 7; ++i) term->key(keys::Down);
    term->keys({keys::Space, keys::Space, keys::PgDn, keys::Down, keys::Down, keys::Enter});
    term->capture().key(keys::Esc);  // the viewer shows message 24
    term->keys({keys::Up, keys::Up}).resize(90, 30).keys({keys::Down, keys::Down, keys::Down});
    term->key(keys::Ins).mouse(Kind::WheelDown, 10, 8).keys({keys::End, keys::Up, keys::Space});
    term->keys({keys::Home, keys::Down, keys::Down, keyForChar('*'), keys::PgDn, keys::Down});
    term->key(toolkit::keyForChar(keys::CtrlL)).capture();
    term->keys({keys::Up, keys::Up, keys::Up}).capture().key(keys::Esc);
    (void)msglist::runMessageList(path);
    EXPECT_TRUE(term->scriptDone());
    Run r{term->captures(), term->dumpAttrs(), {}, msglist::listState().currentIndex};
    for (const auto* m : fido::state().messageList) r.marks += m->mark == ' ' || m->mark == '\0' ? '.' : 'x';
    return r;
  };
  const Run drawnEachKey = run(false), typedAhead = run(true);
  ASSERT_EQ(typedAhead.screens.size(), 3u);
  EXPECT_EQ(row(drawnEachKey.screens[0], 1).substr(0, 11), "Msg : 24 - ");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(typedAhead.screens[i], drawnEachKey.screens[i]) << "screen " << i;
  EXPECT_EQ(typedAhead.attrs, drawnEachKey.attrs);
  EXPECT_EQ(typedAhead.marks, drawnEachKey.marks);
  EXPECT_EQ(typedAhead.current, drawnEachKey.current);
  // The last screen shows the current message in the subject bar and the quick view.
  const std::string n = std::to_string(typedAhead.current);
  EXPECT_NE(typedAhead.screens[2].find("Subj: Subject " + n + " "), std::string::npos) << typedAhead.screens[2];
  EXPECT_NE(typedAhead.screens[2].find("Text of message " + n + " "), std::string::npos);
}

}  // namespace
}  // namespace msglisttest
