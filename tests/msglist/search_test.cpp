// Search in the message list and the viewer (F7, Shift-F7), and hiding the kludges in the viewer.
#include <gtest/gtest.h>

#include <random>

#include "fido/store.h"
#include "fido/readers.h"
#include "msglist/viewer.h"
#include "msglist_fixture.h"
#include "select/search.h"
#include "support/packet_builder.h"
#include "toolkit/bytesearch.h"
#include "toolkit/charset.h"
#include "toolkit/keys.h"
#include "toolkit/textmatch.h"

namespace msglisttest {
namespace {

namespace keys = toolkit::keys;
using testsupport::PackedMessage;
using testsupport::PacketBuilder;

std::string cp866(std::string_view utf8) { return toolkit::encodeFromUtf8(utf8, toolkit::kCharsetCp866).bytes; }

// Bytes of one charset searched directly agree with decoding them and searching the code points,
// wherever the match falls (inside or across the 16-byte steps, at the very end) and for every
// pattern length.
TEST(ByteSearch, AgreesWithTheDecodedSearch) {
  std::mt19937 rng(7);
  const std::string alphabet = cp866("аБвГ") + "aBcD \r\x01";
  const toolkit::CharsetId charsets[] = {toolkit::kCharsetCp866, toolkit::kCharsetCp437, toolkit::kCharsetUtf8};
  for (const auto charset : charsets) {
    for (int round = 0; round < 3000; ++round) {
      std::string bytes(rng() % 40, ' ');
      for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
      const size_t len = 1 + rng() % 4;
      const size_t at = bytes.size() >= len ? rng() % (bytes.size() - len + 1) : 0;
      // A pattern taken from the decoded text (so it often occurs), its case sometimes changed.
      std::string decoded = toolkit::decodeToUtf8(bytes.substr(at, len), charset);
      if (round % 3 == 0) decoded = "Вг";
      const bool caseSensitive = round % 2 == 0;
      const toolkit::ByteSearch search(decoded, caseSensitive, charset);
      const toolkit::TextPattern pattern(decoded, caseSensitive);
      ASSERT_EQ(search.contains(bytes), pattern.find(bytes, charset) != toolkit::TextPattern::npos)
          << "charset " << int{charset} << " pattern '" << decoded << "' round " << round;
    }
  }
  // Long texts: the match at the last possible place, and none at all.
  const std::string longText = std::string(1000, 'x') + cp866("Мир");
  EXPECT_TRUE(toolkit::ByteSearch("мир", false, toolkit::kCharsetCp866).contains(longText));
  EXPECT_FALSE(toolkit::ByteSearch("мир", true, toolkit::kCharsetCp866).contains(longText));
  EXPECT_FALSE(toolkit::ByteSearch("мира", false, toolkit::kCharsetCp866).contains(longText));
  // A character the charset has no byte for is never found.
  EXPECT_FALSE(toolkit::ByteSearch("€", false, toolkit::kCharsetCp866).contains(longText));
}

class SearchTest : public MsgListTest {
 protected:
  testsupport::TempDir dir;
  selection::SearchOptions saved;

  void SetUp() override {
    saved = selection::searchOptions();
    selection::searchOptions() = {};
  }
  void TearDown() override {
    selection::searchOptions() = saved;
    MsgListTest::TearDown();
  }
  // Three messages read from a packet: the texts are searched in the file.
  void loadPacket() {
    start();
    config::live().sortEnabled = 0;
    const std::string bytes =
        PacketBuilder()
            .message(PackedMessage().from("Ivan Petrov", 5020, 1).subj("Kernel question").line("Hello All"))
            .message(PackedMessage().from("Sysop", 5020, 2).subj("Re: hello").line("a line with a needle"))
            .message(PackedMessage()
                         .from(cp866("Сергей"), 5020, 3)
                         .subj(cp866("Вопрос"))
                         .kludge("CHRS: CP866 2")
                         .line(cp866("Привет, МИР!")))
            .terminator()
            .bytes();
    ASSERT_EQ(fido::readPacket(dir.write("in.pkt", bytes)), 0);
    ASSERT_EQ(fido::state().messageCount(), 3u);
  }
};

TEST_F(SearchTest, NextMatchingMessageWrapsOnce) {
  loadPacket();
  struct Case {
    const char* text;
    int from;
    int found;
    std::uint16_t inFrom = 1, inTo = 1, inSubj = 1, inText = 1, caseSensitive = 0;
  };
  const Case cases[] = {
      {"needle", 0, 1},                          // in the text
      {"needle", 1, 1},                          // wrapped round to the message under the cursor
      {"hello", 1, 0},                           // the next after the cursor, wrapping
      {"hello", 0, 1},                           // "Re: hello" comes before "Hello All" again
      {"Hello", 1, 0, 1, 1, 1, 1, 1},            // case sensitive: only "Hello All"
      {"hello", 1, 1, 1, 1, 1, 1, 1},            // ... and only "Re: hello"
      {"мир", 0, 2},                             // Cyrillic typed text finds CP866 mail
      {"СЕРГЕЙ", 0, 2},                          // in the sender, case folded
      {"сергей", 0, -1, 0, 1, 1, 1, 0},          // From is not looked at
      {"needle", 0, -1, 1, 1, 1, 0, 0},          // nor the text
      {"absent", 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const selection::SearchOptions o{c.text, c.inFrom, c.inTo, c.inSubj, c.inText, c.caseSensitive};
    EXPECT_EQ(selection::findMessage(o, c.from), c.found);
  }
}

TEST_F(SearchTest, ListKeysMoveTheCursorAndSayNotFound) {
  loadPacket();
  // F7 with a typed text, then Shift-F7 goes on (wrapping), then an absent text gives the box.
  term->key(keys::F7).text("hello").key(keys::Enter).capture();
  term->key(keys::ShiftF7).capture();
  term->key(keys::F7);
  for (int i = 0; i < 5; ++i) term->key(keys::Backspace);
  term->text("zzz").key(keys::Enter).capture().key(keys::Esc).key(keys::Esc);
  (void)msglist::runMessageList(dir.path() + "/in.pkt");
  const auto& shots = term->captures();
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_NE(row(shots[0], 17).find("Re: hello"), std::string::npos) << shots[0];
  EXPECT_NE(row(shots[1], 17).find("Kernel question"), std::string::npos) << shots[1];
  EXPECT_NE(shots[2].find("Not found."), std::string::npos) << shots[2];
  EXPECT_EQ(selection::searchOptions().text, "zzz");  // kept for the run
}

// Esc in the form leaves the last search as it was: Shift-F7 goes on with "hello", not with
// the text typed and dropped.
TEST_F(SearchTest, EscInTheFormKeepsTheLastSearch) {
  loadPacket();
  term->key(keys::F7).text("hello").key(keys::Enter);
  term->key(keys::F7).text("needle").key(keys::Esc).key(keys::ShiftF7).capture().key(keys::Esc);
  (void)msglist::runMessageList(dir.path() + "/in.pkt");
  const auto& shots = term->captures();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_NE(row(shots[0], 17).find("Kernel question"), std::string::npos) << shots[0];
  EXPECT_EQ(selection::searchOptions().text, "hello");
}

class ViewerSearchTest : public SearchTest {
 protected:
  // A text of count lines "line N"; the lines in marks hold extra words.
  void setUpLines(int count, std::initializer_list<std::pair<int, const char*>> marks) {
    start(80, 27);
    auto& st = fido::state();
    st.heldStore = fido::packetStore();
    add("Ivan Petrov", "Sysop", "Subject", "");
    for (int i = 0; i < count; ++i) st.textLines.push_back({fido::kClassText, "line " + std::to_string(i)});
    for (const auto& [n, text] : marks) st.textLines[static_cast<size_t>(n)].text = text;
  }
  std::string topRow(size_t shot) { return trimRows(row(term->captures()[shot], 6) + "\n"); }
};

TEST_F(ViewerSearchTest, ScrollsToTheMatchAndHighlightsEveryOne) {
  setUpLines(60, {{3, "Needle at the top, needle again"}, {40, "a needle far down"}, {45, "last needle"}});
  // From the top line: line 3 is on the page already, so nothing scrolls.
  term->key(keys::F7).text("needle").key(keys::Enter).capture();
  term->key(keys::ShiftF7).capture();  // the second match on line 3
  term->key(keys::ShiftF7).capture();  // line 40: scrolled into view
  term->key(keys::ShiftF7).key(keys::ShiftF7).capture();  // 45 is on the page; then round to 3
  // The script runs out with the viewer still on the screen.
  EXPECT_THROW((void)msglist::runMessageViewer("/mail/in/0001.pkt", true), toolkit::ScriptExhausted);
  EXPECT_EQ(topRow(0), "line 0\n");
  EXPECT_EQ(topRow(1), "line 0\n");
  EXPECT_EQ(topRow(2), "a needle far down\n");  // line 40 starts the last full page
  EXPECT_EQ(topRow(3), "Needle at the top, needle again\n");
  // Both matches of line 3 (now screen row 6) and nothing else are drawn in the highlight colour.
  const std::uint8_t plain = attrAt(10, 6);
  EXPECT_NE(attrAt(0, 6), plain);
  EXPECT_NE(attrAt(5, 6), plain);
  EXPECT_EQ(attrAt(6, 6), plain);
  EXPECT_EQ(attrAt(18, 6), plain);
  EXPECT_NE(attrAt(19, 6), plain);
  EXPECT_NE(attrAt(24, 6), plain);
  EXPECT_EQ(attrAt(25, 6), plain);
}

// The search looks at whole text lines: a phrase the wrapping split is found, scrolled to, and
// lit on both of its rows.
TEST_F(ViewerSearchTest, PhraseSplitByTheWrappingIsFound) {
  setUpLines(40, {});
  auto& lines = fido::state().textLines;
  lines[30] = {fido::kClassText, std::string(70, 'a') + " needle ", false};
  lines[31] = {fido::kClassText, "haystack and more", true};
  term->key(keys::F7).text("Needle haystack").key(keys::Enter).capture();
  EXPECT_THROW((void)msglist::runMessageViewer("/mail/in/0001.pkt", true), toolkit::ScriptExhausted);
  EXPECT_EQ(term->captures()[0].find("Not found."), std::string::npos);
  EXPECT_EQ(topRow(0), "line 20\n");  // the last full page holds both rows
  // Screen rows 16 and 17: "needle " at columns 71..77, then "haystack" at 0..7.
  const std::uint8_t plain = attrAt(0, 16);
  EXPECT_EQ(attrAt(70, 16), plain);
  EXPECT_NE(attrAt(71, 16), plain);
  EXPECT_NE(attrAt(77, 16), plain);
  EXPECT_NE(attrAt(0, 17), plain);
  EXPECT_NE(attrAt(7, 17), plain);
  EXPECT_EQ(attrAt(8, 17), plain);
}

TEST_F(ViewerSearchTest, CyrillicAndNotFound) {
  setUpLines(5, {{2, cp866("Привет, МИР!").c_str()}});
  fido::state().currentMessage->charset = toolkit::kCharsetCp866;
  term->key(keys::F7).text("peace").key(keys::Enter).capture().key(keys::Esc);
  term->key(keys::F7);
  for (int i = 0; i < 5; ++i) term->key(keys::Backspace);
  term->key(U'м').key(U'и').key(U'р').key(keys::Enter);
  EXPECT_THROW((void)msglist::runMessageViewer("/mail/in/0001.pkt", true), toolkit::ScriptExhausted);
  EXPECT_NE(term->captures()[0].find("Not found."), std::string::npos);
  // "Привет, МИР!" on screen row 8: columns 8 to 10 highlighted.
  EXPECT_EQ(attrAt(7, 8), attrAt(0, 8));
  EXPECT_NE(attrAt(8, 8), attrAt(0, 8));
  EXPECT_NE(attrAt(10, 8), attrAt(0, 8));
  EXPECT_EQ(attrAt(11, 8), attrAt(0, 8));
}

TEST_F(ViewerSearchTest, HidingKludgesKeepsTheTopLine) {
  setUpLines(40, {});
  auto& lines = fido::state().textLines;
  // Kludges before and among the text: 0..2 control lines, 10 a SEEN-BY, 11 a PATH.
  for (int i : {0, 1, 2}) lines[static_cast<size_t>(i)] = {fido::kClassControl, "\x01MSGID: 2:5020/1 " + std::to_string(i)};
  lines[10] = {fido::kClassSeenBy, "SEEN-BY: 5020/1 2"};
  lines[11] = {fido::kClassControl, "\x01PATH: 5020/1"};
  fido::state().currentMessage->size = 400;
  for (int i = 0; i < 5; ++i) term->key(keys::Down);
  term->capture().key('k').capture().key(keys::Down).capture().key('K').capture();
  for (int i = 0; i < 4; ++i) term->key(keys::Down);
  term->capture().key('k').capture().key(keys::End).capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  std::vector<std::string> tops;
  for (size_t i = 0; i < term->captures().size(); ++i) tops.push_back(topRow(i));
  // On the same text line each time; a hidden top line gives way to the nearest shown one above.
  const std::vector<std::string> expected = {"line 5\n",  "line 5\n",  "line 6\n", "line 6\n",
                                             "SEEN-BY: 5020/1 2\n", "line 9\n", "line 20\n"};
  EXPECT_EQ(tops, expected);
  // The hidden lines leave the line count (End: 35 shown lines on 20 rows) and the size field
  // (89 bytes of kludges with their line ends).
  EXPECT_NE(row(term->captures()[1], 5).find(" 311 "), std::string::npos) << row(term->captures()[1], 5);
  EXPECT_NE(row(term->captures()[3], 5).find(" 400 "), std::string::npos);
  // Hidden stays hidden for the next message viewed.
  ASSERT_TRUE(msglist::kludgesHidden());
  term->capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  EXPECT_EQ(topRow(term->captures().size() - 1), "line 3\n");
}

// After a hide or a show the page is full: its top is the nearest shown line at or above the old
// top, and never past the last full page.
TEST_F(ViewerSearchTest, HidingKludgesLeavesAFullPage) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> keys;
    const char *top, *bottom;
  } cases[] = {
      {"at the top", {'k'}, "line 0", "line 19"},
      {"on a kludge in the middle", {keys::PgDn, keys::Down, keys::Down, keys::Down, 'k'}, "line 19", "line 43"},
      {"at the end, on a SEEN-BY", {keys::End, 'k'}, "line 41", "the end"},
      {"shown again there", {keys::End, 'k', 'K'}, "line 41", "SEEN-BY: 5020/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Text lines 0..59 with control lines at 20..24, thirty SEEN-BY lines, one line behind them.
    setUpLines(60, {});
    auto& lines = fido::state().textLines;
    for (int i = 20; i < 25; ++i) lines[static_cast<size_t>(i)] = {fido::kClassControl, "\x01PATH: 5020/" + std::to_string(i)};
    for (int i = 0; i < 30; ++i) lines.push_back({fido::kClassSeenBy, "SEEN-BY: 5020/" + std::to_string(i)});
    lines.push_back({fido::kClassText, "the end"});
    term->keys(c.keys).capture().key(keys::Esc);
    (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
    EXPECT_EQ(topRow(0), std::string(c.top) + "\n");
    EXPECT_EQ(trimRows(row(term->captures()[0], 25) + "\n"), std::string(c.bottom) + "\n");
  }
}

// The next message's text fills the same lines again (same vector, same length): what is hidden
// follows that text, not the one viewed before.
TEST_F(ViewerSearchTest, HiddenKludgesFollowTheNextTextOfTheSameLength) {
  setUpLines(10, {});
  auto& lines = fido::state().textLines;
  lines[0] = {fido::kClassControl, "\x01MSGID: 2:5020/1 1"};
  msglist::setKludgesHidden(true);
  term->capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  EXPECT_EQ(topRow(0), "line 1\n");
  lines[0] = {fido::kClassText, "line 0"};
  lines[5] = {fido::kClassControl, "\x01PATH: 5020/1"};
  term->capture().key(keys::Esc);
  (void)msglist::runMessageViewer("/mail/in/0001.pkt", true);
  EXPECT_EQ(topRow(1), "line 0\n");
  EXPECT_EQ(row(term->captures()[1], 11).find("line 5"), std::string::npos) << row(term->captures()[1], 11);
}

}  // namespace
}  // namespace msglisttest
