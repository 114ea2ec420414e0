// The salvage from the list (R) and the raw view in the viewer (H), on a packet damaged on purpose.
#include <gtest/gtest.h>

#include "fido/readers.h"
#include "msglist/list.h"
#include "msglist/viewer.h"
#include "msglist_fixture.h"
#include "support/packet_builder.h"
#include "toolkit/keys.h"
#include "toolkit/reporter.h"
#include "toolkit/strings.h"

namespace msglisttest {
namespace {

using testsupport::PackedMessage;
using testsupport::PacketBuilder;
using toolkit::keyForChar;
namespace keys = toolkit::keys;

// The texts all derive from n, so a row or header on the screen tells which message it came from.
// For a two-letter n the packed message takes 73 bytes, which the offsets below count on.
PackedMessage message(const std::string& n) {
  return PackedMessage()
      .from("Sender " + n, 5020, 11)
      .to("To " + n, 5020, 2)
      .subj("Subject " + n)
      .line("Text of " + n);
}

// rfind from position 0 can match only at the start of text, so the padding or border behind the
// prefix plays no part in the comparison.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

class SalvageView : public MsgListTest {
 protected:
  void SetUp() override { start(80, 25, false); }
  // m1, 300 junk bytes, m2, m3: the reader stops behind m1.
  void loadDamaged() {
    std::string bytes = PacketBuilder().message(message("m1")).bytes();
    m2At = static_cast<std::int64_t>(bytes.size()) + 300;
    bytes += std::string(300, '\x7F') + message("m2").bytes();
    m3At = static_cast<std::int64_t>(bytes.size());
    bytes += message("m3").bytes() + std::string(2, '\0');
    path = dir.write("dmg.pkt", bytes);
    read();
  }
  void read() {
    ASSERT_EQ(fido::readPacket(path), 0);
    ASSERT_TRUE(fido::state().packetDamaged);
  }
  testsupport::TempDir dir;
  std::string path;
  std::int64_t m2At = 0, m3At = 0;
  std::vector<std::string> errors;
  toolkit::CollectingReporter collected{errors};
  const toolkit::ReportTo reportTo{collected};
};

TEST_F(SalvageView, RBringsBackTheMessagesBehindTheDamage) {
  loadDamaged();
  // The first R also moves the cursor to the first salvaged message, which is why the expected
  // screen has the subject of m2 at the bottom.
  term->key(keyForChar('r')).capture().key(keyForChar('R')).capture();
  term->key(keys::Down).capture().key(keys::Space).capture().key(keys::Esc);
  (void)msglist::runMessageList(path);
  const auto& c = term->captures();
  expectScreen(c[0], R"S(──┤b├─ Salvaged: 2 ─────────────────────────────────────────────────────────────
Packet from: 2:5020/1                           Data/Time: 24 Jan 2024  12:34:56
Packet to  : 2:5020/2                           Password : SECRET
════════════════════════════════════════════════════════════════════════════════
    1   Sender m1                 To m1                     <Netmail>
    2 ! Sender m2                 To m2                     <Netmail>
    3 ! Sender m3                 To m3                     <Netmail>














═════════════════════════════════════════════════════════ salvaged@0x000001AF ══
Subj: Subject m2
────────────────────────────────────────────────────────────────────────────────
1Help   2Save   3Load   4Edit   5Copy   6Move   7Search 8Delete 9Setup  10Exit
)S");
  // Ties the offset written out in the screen to the packet: 131 bytes of header and m1 plus 300
  // of junk make 431, or 0x1AF.
  EXPECT_EQ(m2At, 0x1AF);
  EXPECT_EQ(c[1], c[0]);  // once only
  // m3 lies 73 bytes behind m2, so 0x1AF + 0x49 gives salvaged@0x000001F8.
  EXPECT_NE(row(c[2], 21).find(toolkit::format("salvaged@0x%08llX", static_cast<unsigned long long>(m3At))),
            std::string::npos);
  EXPECT_TRUE(startsWith(row(c[2], 22), "Subj: Subject m3 "));
  EXPECT_TRUE(startsWith(row(c[3], 6), "    3 * "));  // a mark shows over the salvaged state
  EXPECT_EQ(errors.size(), 1u);                       // the reader's; the salvage adds no box
}

TEST_F(SalvageView, NothingBehindTheDamageSaysSo) {
  // The bytes behind the end mark count as damage, but zeros hold no message to bring back.
  path = dir.write("end.pkt",
                   PacketBuilder().message(message("m1")).terminator().raw(std::string(100, '\0')).bytes());
  read();
  // The first capture has the message box on the screen; Enter closes it, and the second shows the
  // list below.
  term->key(keyForChar('r')).capture().key(keys::Enter).capture().key(keys::Esc);
  (void)msglist::runMessageList(path);
  const auto& c = term->captures();
  EXPECT_NE(c[0].find("No message found behind the damage in"), std::string::npos) << c[0];
  EXPECT_TRUE(startsWith(row(c[1], 0), "──┤b├─ Salvaged: 0 ─"));
  // The state column stays blank: m1 was read normally, so it gets no "!".
  EXPECT_TRUE(startsWith(row(c[1], 4), "    1   Sender m1"));
}

TEST_F(SalvageView, RDoesNothingOnAPacketReadWhole) {
  path = dir.write("ok.pkt", PacketBuilder().message(message("m1")).terminator().bytes());
  // Not read(), which insists on a damaged packet.
  ASSERT_EQ(fido::readPacket(path), 0);
  term->capture().key(keyForChar('r')).capture().key(keys::Esc);
  (void)msglist::runMessageList(path);
  EXPECT_EQ(term->captures()[1], term->captures()[0]);
}

TEST_F(SalvageView, ListedAgainAfterARewriteItIsSalvagedAgain) {
  loadDamaged();
  term->key(keyForChar('r')).key(keys::Esc);
  (void)msglist::runMessageList(path);
  read();  // what the main loop does after a move or delete
  // No R in this run: the list has to salvage by itself, because R was used on this packet before.
  term->capture().key(keys::Esc);
  (void)msglist::runMessageList(path);
  EXPECT_TRUE(startsWith(row(term->captures()[0], 0), "──┤b├─ Salvaged: 2 ─"));
  // m1 and the two salvaged ones; the messages of the first run are not listed a second time.
  EXPECT_EQ(fido::state().messageCount(), 3u);
  EXPECT_EQ(errors.size(), 2u);  // no box for the salvage either time
}

TEST_F(SalvageView, ViewerShowsTheStateAndTheRawBytes) {
  loadDamaged();
  // The viewer of a salvaged message; H shows its bytes from the type word on; H goes back.
  term->key(keyForChar('r')).key(keys::Enter).capture().key(keyForChar('h')).capture();
  // Alt-H switches back just as H does. The first Esc leaves the viewer, the second the list.
  term->key(keys::End).capture().key(toolkit::altKey('h')).capture().key(keys::Esc).key(keys::Esc);
  (void)msglist::runMessageList(path);
  const auto& c = term->captures();
  // 11 is the size of the text, "Text of m2" and its carriage return, not of the whole packed
  // message; it stays the same in the raw view.
  EXPECT_TRUE(startsWith(row(c[0], 5), "══╡!╞═ 11 ════"));
  EXPECT_TRUE(startsWith(row(c[0], 6), "Text of m2 "));
  expectScreen(c[1], R"S(──┤b├─ Netmail ─────────────────────────────────────────────────────────────────
Msg : 2 - 3  (dmg.pkt)                          Data/Time: 01 Jan 24  12:00:00
From: Sender m2                                 0:5020/11
To  : To m2                                     0:5020/2
Subj: Subject m2
══╡!╞═ 11 ══════════════════════════════════════════════════════════════════════
000001AF  02 00 0B 00 02 00 9C 13  9C 13 00 00 00 00 30 31  ......£.£.....01
000001BF  20 4A 61 6E 20 32 34 20  20 31 32 3A 30 30 3A 30   Jan 24  12:00:0
000001CF  30 00 54 6F 20 6D 32 00  53 65 6E 64 65 72 20 6D  0.To m2.Sender m
000001DF  32 00 53 75 62 6A 65 63  74 20 6D 32 00 54 65 78  2.Subject m2.Tex
000001EF  74 20 6F 66 20 6D 32 0D  00                       t of m2..













1Help   2       3Load   4Edit   5Copy   6Move   7       8Delete 9Setup  10Exit
)S");
  // 73 bytes make four full rows of 16 and one of 9.
  EXPECT_EQ(c[2], c[1]);  // five rows: nothing to scroll
  EXPECT_EQ(c[3], c[0]);
}

TEST(HexDumpLine, OffsetBytesAndCharacters) {
  struct Case {
    const char* name;
    std::int64_t offset;
    std::string bytes;
    toolkit::CharsetId charset;
    std::string line;
  };
  // The characters start at column 60 however short the row is, unless the offset needs more than
  // eight digits and pushes everything right. In UTF-8 the character stands at its first byte and
  // blanks fill its other bytes, so "!" stays in the third column; a sequence cut off by the row's
  // end becomes a dot. The row with a zero byte needs its length given, or the string would end
  // there.
  const std::vector<Case> cases = {
      {"a full row", 0x1F9C, "0123456789ABCDEF", toolkit::kCharsetCp437,
       "00001F9C  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  0123456789ABCDEF"},
      {"a short row keeps the column", 0, std::string("\x02\x00 A\r", 5), toolkit::kCharsetCp437,
       "00000000  02 00 20 41 0D                                    .. A."},
      {"code page 866", 0, "\x8F\xE0", toolkit::kCharsetCp866,
       "00000000  8F E0                                             Пр"},
      {"code page 437", 0, "\x8F\xE0", toolkit::kCharsetCp437,
       "00000000  8F E0                                             Åα"},
      {"UTF-8: one column per byte", 0, "\xD0\x9F!", toolkit::kCharsetUtf8,
       "00000000  D0 9F 21                                          П !"},
      {"UTF-8 cut at the row's end", 0, "ab\xD0", toolkit::kCharsetUtf8,
       "00000000  61 62 D0                                          ab."},
      {"an offset past 4 GB", 0x123456789, "x", toolkit::kCharsetCp437,
       "123456789  78                                                x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(msglist::hexDumpLine(c.offset, c.bytes, c.charset), c.line);
  }
}

}  // namespace
}  // namespace msglisttest
