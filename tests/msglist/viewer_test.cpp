// The message viewer on the memory terminal: header, border fields, text page, paging, stepping.
#include <gtest/gtest.h>

#include "fido/store.h"
#include "fido/listing.h"
#include "fido/readers.h"
#include "select/search.h"
#include "msglist/viewer.h"
#include "msglist_fixture.h"
#include "toolkit/columns.h"
#include "toolkit/keys.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "transfer/commands.h"

namespace msglisttest {
namespace {

namespace keys = toolkit::keys;

TEST(ViewerFields, SizeText) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, " 0 "},           {999, " 999 "},          {1000, " 1.000 "},      {12345, " 12.345 "},
      {999998, " 999.998 "}, {999999, " ###### "}, {5000000, " ###### "}, {-4, " 0 "},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(msglist::sizeFieldText(size), text) << size;
}

TEST(ViewerFields, AttributeText) {
  EXPECT_EQ(msglist::attributeFieldText(0), "");
  EXPECT_EQ(msglist::attributeFieldText(0x0103), " Pvt Cra Loc ");
  EXPECT_EQ(msglist::attributeFieldText(0x0400), " Res ");
  const std::string all = msglist::attributeFieldText(0xFFFF);
  EXPECT_EQ(all, " Pvt Cra Rcv Snt Att Trs Orp K/S Loc Hld Res Frq Rrq Rrc Arq Urq ");
  EXPECT_EQ(all.size(), 65u);
}

class MessageViewer : public MsgListTest {
 protected:
  // One netmail message with n text lines "line 0" ... in a packet of count messages.
  fido::MessageEntry& setUpText(int lines, int count = 1) {
    auto& st = fido::state();
    st.heldStore = fido::packetStore();
    for (int i = 0; i < count; ++i) add("Ivan Petrov", "Sysop", "Subject " + std::to_string(i), "");
    st.textLines.clear();
    for (int i = 0; i < lines; ++i) st.textLines.push_back({fido::kClassText, "line " + std::to_string(i)});
    return *st.messageList.front();
  }
  // The first text row (screen row 6) of each capture.
  std::vector<std::string> firstRows() {
    std::vector<std::string> out;
    for (const auto& c : term->captures()) out.push_back(trimRows(row(c, 6) + "\n"));
    return out;
  }
};

// A packet of one message with the given text, read as the list reads it, the text as the viewer
// gets it (a window of 80 columns wraps at 79).
class ViewerOfAText : public MessageViewer {
 protected:
  void load(const std::string& text) {
    testsupport::PackedMessage m;
    m.text = text;
    const std::string path = files.write("t.pkt", testsupport::PacketBuilder().message(m).terminator().bytes());
    ASSERT_EQ(fido::readPacket(path), toolkit::kOk);
    fido::state().currentMessage = fido::state().messageList.front();
    ASSERT_EQ(fido::readMessageText(false, 79), toolkit::kOk);
  }
  // The screen pieces of each text line joined again.
  static std::vector<std::string> joinedLines() {
    std::vector<std::string> out;
    for (const auto& l : fido::state().textLines) {
      if (!l.continues || out.empty()) out.emplace_back();
      out.back() += l.text;
    }
    return out;
  }
};

// Tabs are expanded before the line is cut by columns: every piece fits the window, and the pieces
// joined are the line the export writes.
TEST_F(ViewerOfAText, TabsAtTheWrapEdgeHideNothing) {
  const std::string lines[] = {
      std::string(60, 'A') + "\t\t" + std::string(17, 'B'),
      std::string(9, '\t') + std::string(20, 'C') + "END1",
      "x\ty\tz" + std::string(10, '\t') + "END2",
      std::string(71, 'D') + "\tE",   // the tab ends at column 79
      std::string(72, 'F') + "\tG",   // and at column 80
      "\t" + std::string(78, 'H'),    // a tab that starts the line
      std::string(39, 'I') + " \t" + std::string(50, 'J'),
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(testing::PrintToString(line));
    start();
    load(line + "\r");
    const auto& st = fido::state();
    for (const auto& l : st.textLines) EXPECT_LE(toolkit::textColumns(l.text), 80u) << l.text;
    const std::string exported = transfer::formatExport(*st.currentMessage, line + "\r");
    const std::string body = exported.substr(exported.find("\n", exported.find("Subj :")) + 1);
    const std::string exportLine = body.substr(body.find('\n') + 1, body.find('\n', body.find('\n') + 1) - body.find('\n') - 1);
    EXPECT_EQ(joinedLines(), std::vector<std::string>{exportLine});
    // On the screen too: the last word is shown.
    term->capture().key(keys::Esc);
    (void)msglist::runMessageViewer("/mail/in/t.pkt", true);
    const std::string last = line.substr(line.find_last_of("\t ") + 1);
    EXPECT_NE(term->captures()[0].find(last), std::string::npos) << term->captures()[0];
  }
}

// A text of exactly H lines (18 on 80x25) stays put on PgDn and End whether or not its last line
// ends in a CR (CR LF, LF); one line more scrolls by one.
TEST_F(ViewerOfAText, ExactlyAWindowOfLinesStaysPut) {
  struct Case {
    int lines;
    std::string end, last;
    const char* firstRow;
  } cases[] = {
      {18, "\r", "\r", "line 0"}, {18, "\r", "", "line 0"},     {18, "\r\n", "\r\n", "line 0"},
      {18, "\n", "\n", "line 0"}, {19, "\r", "\r", "line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.end + "|" + c.last) + std::to_string(c.lines));
    start();
    std::string text;
    for (int i = 0; i < c.lines; ++i) text += "line " + std::to_string(i) + (i + 1 < c.lines ? c.end : c.last);
    load(text);
    EXPECT_EQ(fido::state().textLines.size(), static_cast<size_t>(c.lines));
    term->key(keys::PgDn).capture().key(keys::End).capture().key(keys::Esc);
    (void)msglist::runMessageViewer("/mail/in/t.pkt", true);
    for (const auto& screen : term->captures()) {
      EXPECT_EQ(trimRows(row(screen, 6) + "\n"), std::string(c.firstRow) + "\n");
      EXPECT_EQ(trimRows(row(screen, 23) + "\n"), "line " + std::to_string(c.lines - 1) + "\n");
    }
  }
}

// A subject with line ends and other controls reads the same in the viewer's header, --list,
// --export and the search: each line end one blank, every other control U+FFFD.
TEST_F(ViewerOfAText, SubjectsWithControlsReadAlikeEverywhere) {
  struct Case {
    std::string subject, shown;
    bool stored;  // a stored message keeps the CRs of its header fields
  } cases[] = {
      {"ctrl\r\nCRLF", "ctrl CRLF", false}, {"ctrl\r\nCRLF", "ctrl CRLF", true},
      {"lf\nend", "lf end", false},          {"cr\rend", "cr end", true},
      {"a\tb\x07" "c", "a\uFFFDb\uFFFDc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.subject) + (c.stored ? " stored" : ""));
    start();
    std::string path;
    if (c.stored) {
      path = files.write("1.msg", testsupport::StoredMessageBuilder().subj(c.subject).line("text").bytes());
      ASSERT_EQ(fido::readStoredMessage(path, true, 79), toolkit::kOk);
    } else {
      testsupport::PackedMessage m;
      m.subj(c.subject).line("text");
      path = files.write("s.pkt", testsupport::PacketBuilder().message(m).terminator().bytes());
      ASSERT_EQ(fido::readPacket(path), toolkit::kOk);
      fido::state().currentMessage = fido::state().messageList.front();
    }
    auto& e = *fido::state().currentMessage;
    term->capture().key(keys::Esc);
    (void)msglist::runMessageViewer(path, true);
    EXPECT_EQ(trimRows(row(term->captures()[0], 4) + "\n"), "Subj: " + c.shown + "\n");
    EXPECT_NE(transfer::formatExport(e, "text").find(" Subj : " + c.shown + "\n"), std::string::npos);
    selection::SearchOptions search;
    search.text = c.shown;
    search.inText = 0;
    EXPECT_TRUE(selection::MessageSearch(search).matches(e));
    // Last: the listing reads the file into the list anew.
    char* listed = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&listed, &size);
    (void)fido::listFile(path, out, stderr);
    std::fclose(out);
    EXPECT_NE(std::string(listed, size).find("\t" + c.shown + "\t"), std::string::npos) << listed;
    std::free(listed);
  }
}

TEST_F(MessageViewer, HeaderScreen) {
  start();
  auto& m = setUpText(3);
  m.attributes = 0x0103;
  m.size = 1000;
  m.subject = "Re: Kernel question";
  fido::state().textLines[1] = {fido::kClassControl, "\x01MSGID: 2:5020/1042 1234abcd"};
  term->capture().key(keys::Esc);
  EXPECT_EQ(msglist::runMessageViewer("/mail/in/0001.pkt", true).key(), 27);
  expectScreen(term->captures()[0], R"S(────── Netmail ─────────────────────────────────────────────────────────────────
Msg : 1 - 1  (0001.pkt)                         Data/Time: 07 Mar 24  14:05:09
From: Ivan Petrov                               2:5020/1042
To  : Sysop                                     2:5020/52
Subj: Re: Kernel question
══════ 1.000 ════ Pvt Cra Loc ══════════════════════════════════════════════════
line 0
MSGID: 2:5020/1042 1234abcd
line 2















1Help   2       3Load   4Edit   5Copy   6Move   7Search 8Delete 9Setup  10Exit
)S");
  const auto text = frame::screen().viewerText;
  // The control line is drawn without its marker, in entry 11, across the whole row.
  EXPECT_EQ(term->cellAt(0, 7).ch, U'M');
  EXPECT_EQ(term->cellAt(79, 7).attr, toolkit::WGETSCHCOLOR(text, 11));
  EXPECT_EQ(term->cellAt(0, 6).attr, toolkit::WGETSCHCOLOR(text, 9));
}

// A CR LF text leaves the LF in front of the next line (and of its control-line marker); other
// control characters must not reach the terminal.
TEST_F(MessageViewer, LineFeedsAndControlCharacters) {
  start();
  setUpText(0);
  fido::state().textLines = {{fido::kClassControl, "\n\x01MSGID: 2:5020/1042 1"},
                              {fido::kClassText, "a\tb\x1b[0m\x7f"},
                              {fido::kClassText, "12345678\tx\t\ty"}};
  term->capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  EXPECT_EQ(trimRows(row(term->captures()[0], 6) + "\n"), "MSGID: 2:5020/1042 1\n");
  // A tab goes on to the next multiple of 8 columns.
  EXPECT_EQ(trimRows(row(term->captures()[0], 7) + "\n"), "a       b\uFFFD[0m\uFFFD\n");
  EXPECT_EQ(trimRows(row(term->captures()[0], 8) + "\n"), "12345678        x               y\n");
}

TEST_F(MessageViewer, BottomBorderFields) {
  struct Case {
    std::int32_t size;
    std::uint16_t attributes;
    char mark;
    const char* border;
  };
  const Case cases[] = {
      {999, 0, ' ', "══════ 999 ════════"},
      {999998, 0x0103, '*', "══╡s╞═ 999.998 ══ Pvt Cra Loc ═══"},
      // 65 characters from column 17 do not fit: cut with "…" before the border's last column.
      {2000000, 0xFFFF, ' ', "══════ ###### ═══ Pvt Cra Rcv Snt Att Trs Orp K/S Loc Hld Res Frq Rrq Rrc Arq …═"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.border);
    start();
    auto& m = setUpText(1);
    m.size = c.size;
    m.attributes = c.attributes;
    m.mark = c.mark;
    term->capture().key(keys::Esc);
    (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
    const std::string border = row(term->captures()[0], 5);
    EXPECT_EQ(border.find(c.border), 0u) << border;
  }
}

TEST_F(MessageViewer, EchomailAddresseeInEntry7) {
  start();
  auto& echo = setUpText(1, 2);
  echo.hasArea = true;
  echo.area = "RU.LINUX";
  term->capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  const auto header = frame::screen().viewerHeader;
  EXPECT_EQ(term->cellAt(48, 3).attr, toolkit::WGETSCHCOLOR(header, 7));
  EXPECT_EQ(term->cellAt(48, 2).attr, toolkit::WGETSCHCOLOR(header, 0));
  EXPECT_EQ(row(term->captures()[0], 0).find("────── RU.LINUX ──"), 0u);

  fido::state().currentMessage = fido::state().messageList[1];
  term->capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  EXPECT_EQ(term->cellAt(48, 3).attr, toolkit::WGETSCHCOLOR(header, 0));
  EXPECT_EQ(row(term->captures()[1], 0).find("────── Netmail ──"), 0u);
}

// Every field clears what it drew before: a long tag, file name and attribute list, then short ones.
TEST_F(MessageViewer, LongThenShortValuesLeaveNoDebris) {
  start();
  auto& m = setUpText(1, 2);
  m.hasArea = true;
  m.area = std::string(70, 'A');
  m.attributes = 0xFFFF;
  auto& next = *fido::state().messageList[1];
  next.hasArea = true;
  next.area = "R50.SYSOP";
  next.attributes = 0x0001;
  term->capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/" + std::string(60, 'n') + ".pkt", true);
  fido::state().currentMessage = &next;
  term->capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  const auto& longer = term->captures()[0];
  const auto& shorter = term->captures()[1];
  // The tag is cut to 60 columns with "…"; the file name before the "Data/Time:" label.
  EXPECT_EQ(row(longer, 0).find("────── " + std::string(59, 'A') + "… ────"), 0u) << row(longer, 0);
  EXPECT_EQ(row(longer, 1).substr(0, 20), "Msg : 1 - 2  (nnnnnn");
  EXPECT_EQ(row(longer, 1).substr(45, 15), "n… Data/Time:") << row(longer, 1);
  std::string border;
  for (int i = 0; i < 80 - 6 - 11; ++i) border += "─";
  EXPECT_EQ(row(shorter, 0), "────── R50.SYSOP " + border) << row(shorter, 0);
  EXPECT_EQ(row(shorter, 1).substr(0, 48), "Msg : 1 - 2  (0001.pkt)" + std::string(25, ' ')) << row(shorter, 1);
  std::string bottom;
  for (int i = 0; i < 80 - 17 - 5; ++i) bottom += "═";
  EXPECT_EQ(row(shorter, 5), "══════ 120 ══════ Pvt " + bottom) << row(shorter, 5);
}

// A CHRS name no table has: the message is shown in the default charset, and the header's top
// border says so, once, behind the area tag.
TEST_F(MessageViewer, UnknownCharsetIsNamedInTheHeaderBorder) {
  toolkit::forgetUnknownCharsetNames();  // the tests that change bytes of packets make up many names
  start();
  auto& m = setUpText(1);
  m.hasArea = true;
  m.area = "RU.LINUX";
  m.fromName = "M\x81ller";
  m.charset = toolkit::charsetFromKludge("X-FANTASY 2");
  term->capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  const std::string top = row(term->captures()[0], 0);
  EXPECT_EQ(top.find("────── RU.LINUX ─ CHRS 'X-FANTASY' unknown ──"), 0u) << top;
  EXPECT_EQ(row(term->captures()[0], 2).find("From: Müller"), 0u);

  m.charset = toolkit::kCharsetCp866;
  term->capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  EXPECT_EQ(row(term->captures()[1], 0).find("unknown"), std::string::npos);
}

// H is 20 on a screen of 27 rows.
TEST_F(MessageViewer, PagingAtTheEdges) {
  struct Case {
    int lines;
    std::vector<std::uint32_t> keys;
    std::vector<const char*> firstRows;
  };
  const Case cases[] = {
      // Fewer lines than the window: nothing moves, the rows below are blank.
      {5, {keys::Down, keys::PgDn, keys::End}, {"line 0\n", "line 0\n", "line 0\n"}},
      // Exactly H lines: PgDn and End leave the page.
      {20, {keys::PgDn, keys::End, keys::Down}, {"line 0\n", "line 0\n", "line 0\n"}},
      // PgDn keeps a line of the old page and stops at the last full page.
      {50, {keys::PgDn, keys::PgDn, keys::PgUp, keys::End, keys::Home}, {"line 19\n", "line 30\n", "line 11\n", "line 30\n", "line 0\n"}},
      // PgUp from 3 goes to 0, from 40 to 21.
      {100, {keys::Down, keys::Down, keys::Down, keys::PgUp}, {"line 1\n", "line 2\n", "line 3\n", "line 0\n"}},
      {100, {keys::End, keys::Up, keys::Up, keys::Up, keys::Up, keys::PgUp}, {"line 80\n", "line 79\n", "line 78\n", "line 77\n", "line 76\n", "line 57\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    start(80, 27);
    setUpText(c.lines);
    for (auto k : c.keys) term->key(k).capture();
    term->key(keys::Esc);
    (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
    std::vector<std::string> expected(c.firstRows.begin(), c.firstRows.end());
    EXPECT_EQ(firstRows(), expected);
  }
  // PgUp from line 40.
  start(80, 27);
  setUpText(100);
  term->keys({keys::PgDn, keys::PgDn}).capture();
  for (int i = 0; i < 2; ++i) term->key(keys::Down);
  term->capture().key(keys::PgUp).capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  EXPECT_EQ(firstRows(), (std::vector<std::string>{"line 38\n", "line 40\n", "line 21\n"}));
  // The last row of a text shorter than the window is blank; Down draws the new bottom line.
  start(80, 27);
  setUpText(21);
  term->capture().key(keys::Down).capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  EXPECT_EQ(trimRows(row(term->captures()[0], 25) + "\n"), "line 19\n");
  EXPECT_EQ(trimRows(row(term->captures()[1], 25) + "\n"), "line 20\n");
  EXPECT_EQ(trimRows(row(term->captures()[1], 6) + "\n"), "line 1\n");
}

TEST_F(MessageViewer, LeftAndRightAtTheEnds) {
  struct Case {
    int count, index;
    std::uint32_t key;
    int result;
  };
  const Case cases[] = {
      {3, 0, keys::Left, 27},          {3, 0, keys::Right, keys::Right}, {3, 2, keys::Right, 27},
      {3, 2, keys::Left, keys::Left},  {1, 0, keys::Left, 27},           {1, 0, keys::Right, 27},
      {3, 1, keys::Enter, keys::Right}, {3, 1, keys::ShiftTab, keys::Left}, {3, 1, keys::CtrlEnter, keys::Left},
      {3, 1, keys::Tab, keys::Right},  {3, 1, keys::F3, keys::F3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.index << " " << c.key);
    start();
    setUpText(1, c.count);
    msglist::listState().currentIndex = c.index;
    fido::state().currentMessage = fido::state().messageList[static_cast<size_t>(c.index)];
    term->key(c.key).key(keys::Esc);
    EXPECT_EQ(msglist::runMessageViewer("/mail/in/0001.pkt", true).key(), c.result);
  }
}

TEST_F(MessageViewer, SpaceTogglesTheMarkIndicator) {
  start();
  setUpText(1, 2);
  term->key(keys::Space).capture().key(keys::Ins).capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  EXPECT_EQ(row(term->captures()[0], 5).find("══╡s╞═"), 0u);
  EXPECT_EQ(row(term->captures()[1], 5).find("══════"), 0u);
  EXPECT_EQ(fido::state().markedCount, 0u);
}

TEST_F(MessageViewer, AltXAndExitKeys) {
  for (const std::uint32_t key : {std::uint32_t{keys::F10}, std::uint32_t{'l'}, std::uint32_t{'L'},
                                  std::uint32_t{toolkit::altKey('l')}, std::uint32_t{toolkit::altKey('x')}}) {
    start();
    setUpText(1);
    term->key(key);
    EXPECT_EQ(msglist::runMessageViewer("/mail/in/0001.pkt", true).key(), 27);
    EXPECT_FALSE(toolkit::WISACTIVE(frame::screen().viewerText));
    EXPECT_EQ(frame::program().exitRequested, key == toolkit::altKey('x'));
  }
}

}  // namespace
}  // namespace msglisttest
