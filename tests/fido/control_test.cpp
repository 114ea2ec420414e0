// Control lines: the precedence of the address sources, kludges, and the classes of text lines.
#include "fido/store.h"
#include "fido/control.h"

#include "fido_fixture.h"
#include "toolkit/charset.h"
#include "toolkit/msgtext.h"

namespace {

using fidotest::ReaderTest;
using toolkit::FidoAddress;

struct ParseCase {
  const char* name;
  std::shared_ptr<fido::MessageStore> (*store)();
  std::vector<std::string> lines;
  FidoAddress orig, dest;
  std::string area = "";
};

class ControlLineTest : public ReaderTest {
 protected:
  fido::MessageEntry parse(const ParseCase& c) {
    s().heldStore = c.store();
    s().packetHeader.origZone = 2;
    s().packetHeader.destZone = 5;
    s().packetHeader.destPoint = 7;
    fido::MessageEntry e;
    e.orig = FidoAddress{0, 100, 200, 0, ""};
    e.dest = FidoAddress{0, 300, 400, 0, ""};
    for (size_t n = 0; n < c.lines.size(); ++n) parser.parseLine(c.lines[n], static_cast<int>(n), e);
    parser.end(e);
    return e;
  }

  fido::ControlParser parser;  // one over all cases, as a reader's over its messages
};

TEST_F(ControlLineTest, AddressPrecedence) {
  const auto pkt = fido::packetStore, msg = fido::storedMessageStore;
  const std::string tag70(70, 'T');
  const ParseCase cases[] = {
      {"INTL, FMPT, TOPT",
       msg,
       {"\x01INTL 3:300/400 3:100/200",
        "\x01"
        "FMPT 3",
        "\x01TOPT 0", "text"},
       {3, 100, 200, 3, ""},
       {3, 300, 400, 0, ""}},
      {"MSGID over INTL; INTL keeps the dest zone",
       msg,
       {"\x01INTL 3:300/400 3:100/200",
        "\x01"
        "FMPT 3",
        "\x01MSGID: 4:101/201.7 12345678"},
       {4, 101, 201, 7, ""},
       {3, 300, 400, 0, ""}},
      {"MSGID alone: orig, dest zone and domain",
       msg,
       {"\x01MSGID: 3:100/200@testnet 1a2b3c4d"},
       {3, 100, 200, 0, "testnet"},
       {3, 300, 400, 0, "testnet"}},
      {"origin line",
       pkt,
       {"AREA:ECHO", "text", " * Origin: A system (3:100/200.1)"},
       {3, 100, 200, 1, ""},
       {5, 300, 400, 7, ""},
       "ECHO"},
      {"origin without its leading blank",
       pkt,
       {"AREA:ECHO", "* Origin: x (3:1/2)"},
       {2, 100, 200, 0, ""},
       {5, 300, 400, 7, ""},
       "ECHO"},
      {"origin with two parentheses",
       msg,
       {"AREA:ECHO", " * Origin: x (a note) (3:100/200)"},
       {3, 100, 200, 0, ""},
       {0, 300, 400, 0, ""},
       "ECHO"},
      {"origin behind MSGID is ignored",
       msg,
       {"\x01MSGID: <id@host> 1", " * Origin: x (3:1/2)"},
       {0, 100, 200, 0, ""},
       {0, 300, 400, 0, ""}},
      {"origin behind INTL is ignored",
       msg,
       {"\x01INTL 1:300/400 1:100/200", " * Origin: x (3:1/2)"},
       {1, 100, 200, 0, ""},
       {1, 300, 400, 0, ""}},
      {"echomail from a packet takes the header's zones and point",
       pkt,
       {"AREA:ECHO", "\x01TOPT 3"},
       {2, 100, 200, 0, ""},
       {5, 300, 400, 7, ""},
       "ECHO"},
      {"echomail from a stored message keeps zone 0",
       msg,
       {"AREA:ECHO"},
       {0, 100, 200, 0, ""},
       {0, 300, 400, 0, ""},
       "ECHO"},
      {"AREA only on line 0", msg, {"text", "AREA:LATE"}, {0, 100, 200, 0, ""}, {0, 300, 400, 0, ""}},
      {"AREA tag cut behind 64 characters, blanks skipped after",
       msg,
       {"AREA:   " + tag70},
       {0, 100, 200, 0, ""},
       {0, 300, 400, 0, ""},
       std::string(61, 'T')},
      {"case matters",
       msg,
       {"\x01intl 3:300/400 3:100/200",
        "\x01"
        "fmpt 3"},
       {0, 100, 200, 0, ""},
       {0, 300, 400, 0, ""}},
      // Blank values leave the entry unchanged; a blank area tag means netmail.
      {"blank AREA",
       pkt,
       {"AREA:   ",
        "\x01"
        "FMPT   ",
        "\x01TOPT ", "\x01INTL 3:300/400"},
       {0, 100, 200, 0, ""},
       {0, 300, 400, 0, ""}},
      {"blank MSGID does not hide the origin",
       msg,
       {"\x01MSGID:   ", " * Origin: x (3:1/2)"},
       {3, 1, 2, 0, ""},
       {0, 300, 400, 0, ""}},
      // An address word is an address as a whole, or none: the field is left to the next source.
      {"MSGID word that only starts like an address",
       pkt,
       {"AREA:ECHO", "\x01MSGID: 4768.fsx_adq@21:1/242 2d03f962", " * Origin: x (21:1/242)"},
       {2, 100, 200, 0, ""},
       {5, 300, 400, 7, ""},
       "ECHO"},
      {"MSGID address with junk behind",
       msg,
       {"\x01MSGID: 2:5020/1042.x 1"},
       {0, 100, 200, 0, ""},
       {0, 300, 400, 0, ""}},
      {"MSGID without zone", msg, {"\x01MSGID: 5020/1042.3 1"}, {0, 5020, 1042, 3, ""}, {0, 300, 400, 0, ""}},
      {"origin of a node number alone",
       pkt,
       {"AREA:ECHO", " * Origin: x (1042)"},
       {2, 100, 200, 0, ""},
       {5, 300, 400, 7, ""},
       "ECHO"},
      {"origin with a blank before the parenthesis and net/node only",
       pkt,
       {"AREA:ECHO", " * Origin: x (5020/1042 )"},
       {2, 5020, 1042, 0, ""},
       {5, 300, 400, 7, ""},
       "ECHO"},
      {"origin address with junk behind",
       msg,
       {"AREA:ECHO", " * Origin: x (2:5020/1042.x)"},
       {0, 100, 200, 0, ""},
       {0, 300, 400, 0, ""},
       "ECHO"},
      {"INTL words need their zones",
       msg,
       {"\x01INTL 300/400 3:100/200x", "\x01MSGID: 2:1/2"},
       {2, 1, 2, 0, ""},
       {0, 300, 400, 0, ""}},
      // A point kludge that is no number 0 to 65535 as a whole is ignored (the last one counts).
      {"FMPT and TOPT that are no point",
       msg,
       {"\x01"
        "FMPT 5",
        "\x01"
        "FMPT  -12abc",
        "\x01"
        "FMPT -1",
        "\x01TOPT 6", "\x01TOPT x", "\x01TOPT 70000", "\x01TOPT 655350"},
       {0, 100, 200, 5, ""},
       {0, 300, 400, 6, ""}},
      {"FMPT and TOPT up to 65535",
       msg,
       {"\x01"
        "FMPT 65535 ",
        "\x01TOPT 32768"},
       {0, 100, 200, static_cast<std::int16_t>(0xFFFF), ""},
       {0, 300, 400, static_cast<std::int16_t>(0x8000), ""}},
  };
  for (const ParseCase& c : cases) {
    const fido::MessageEntry e = parse(c);
    EXPECT_EQ(e.orig, c.orig) << c.name << ": orig " << toolkit::FIDOADDR2STR(e.orig);
    EXPECT_EQ(e.dest, c.dest) << c.name << ": dest " << toolkit::FIDOADDR2STR(e.dest);
    EXPECT_EQ(e.hasArea, !c.area.empty()) << c.name;
    EXPECT_EQ(e.area, c.area) << c.name;
  }
  // The end call resets the state: the next message starts clean.
  fido::MessageEntry next;
  parser.parseLine("\x01INTL 3:300/400 3:100/200", 0, next);
  parser.end(next);
  fido::MessageEntry after;
  parser.parseLine(" * Origin: x (4:1/2)", 0, after);
  parser.end(after);
  EXPECT_EQ(after.orig, (FidoAddress{4, 1, 2, 0, ""}));
}

TEST_F(ControlLineTest, CharsetFromChrsAndCodepageInEitherOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    toolkit::CharsetId expected;
  };
  const Case cases[] = {
      {"CHRS",
       {"\x01"
        "CHRS: CP866 2"},
       toolkit::charsetFromKludge("CP866 2")},
      {"CODEPAGE first",
       {"\x01"
        "CODEPAGE: 866",
        "\x01"
        "CHRS: IBMPC 2"},
       toolkit::charsetFromKludge("IBMPC 2", "866")},
      {"CODEPAGE after",
       {"\x01"
        "CHRS: IBMPC 2",
        "\x01"
        "CODEPAGE: 866"},
       toolkit::charsetFromKludge("IBMPC 2", "866")},
      {"UTF-8",
       {"\x01"
        "CHRS: UTF-8 4"},
       toolkit::charsetByName("UTF-8")},
      {"blank CHRS",
       {"\x01"
        "CHRS:   "},
       toolkit::kDefaultCharset},
      {"none", {"text"}, toolkit::kDefaultCharset},
      {"CODEPAGE alone", {"\x01" "CODEPAGE: 866"}, toolkit::kCharsetCp866},
      {"CODEPAGE alone, a page no table has", {"\x01" "CODEPAGE: 9999"}, toolkit::kDefaultCharset},
      {"KOI8-U", {"\x01" "CHRS: KOI8-U 2"}, toolkit::kCharsetKoi8u},
      {"CHARSET", {"\x01" "CHARSET: LATIN-9"}, toolkit::kCharsetLatin9},
  };
  for (const Case& c : cases) {
    fido::MessageEntry e;
    for (size_t n = 0; n < c.lines.size(); ++n) parser.parseLine(c.lines[n], static_cast<int>(n), e);
    parser.end(e);
    EXPECT_EQ(e.charset, c.expected) << c.name;
  }
  EXPECT_NE(toolkit::charsetFromKludge("CP866 2"), toolkit::kDefaultCharset);
}

// Two readers (a worker thread's and a view's) each hold a parser: one's message in progress and
// its charset lookups do not reach the other.
TEST_F(ControlLineTest, ParsersShareNothing) {
  fido::ControlParser other;
  fido::MessageEntry held;
  other.parseLine("\x01MSGID: 2:5/6 1234", 0, held);  // other's message goes on
  fido::MessageEntry e;
  parser.parseLine(" * Origin: x (4:1/2)", 1, e);
  parser.end(e);
  EXPECT_EQ(e.orig, (FidoAddress{4, 1, 2, 0, ""}));
  other.end(held);
  EXPECT_EQ(held.orig, (FidoAddress{2, 5, 6, 0, ""}));

  // A name no table has, looked up by one reader, then forgotten: the next reader's lookup is
  // that of the names now known, not the earlier reader's.
  fido::MessageEntry first;
  other.parseLine("\x01" "CHRS: NO-SUCH-SET 2", 0, first);
  other.end(first);
  toolkit::forgetUnknownCharsetNames();
  const toolkit::CharsetId meanwhile = toolkit::charsetFromKludge("ANOTHER-UNKNOWN 2");
  fido::ControlParser next;
  fido::MessageEntry later;
  next.parseLine("\x01" "CHRS: NO-SUCH-SET 2", 0, later);
  next.end(later);
  EXPECT_NE(later.charset, meanwhile);
  EXPECT_EQ(later.charset, toolkit::charsetFromKludge("NO-SUCH-SET 2"));
  // A parser held on is told to forget its lookups.
  other.forgetCharsets();
  toolkit::forgetUnknownCharsetNames();
  const toolkit::CharsetId renamed = toolkit::charsetFromKludge("YET-ANOTHER 2");
  other.parseLine("\x01" "CHRS: NO-SUCH-SET 2", 0, first);
  other.end(first);
  EXPECT_NE(first.charset, renamed);
  EXPECT_EQ(first.charset, toolkit::charsetFromKludge("NO-SUCH-SET 2"));
}

// Classes of every line of a text, by classifyLine through the line reader and by the tracker.
class ClassifyTest : public ReaderTest {
 protected:
  void classes(const std::string& text, std::vector<int>& byReader, std::vector<int>& byTracker) {
    const std::string path =
        dir.write("c.msg", testsupport::StoredMessageBuilder().bytes().substr(0, 190) + text + '\0');
    ASSERT_EQ(fido::openSource(path), 0);
    ASSERT_TRUE(s().sourceFile.seek(190, 0));
    toolkit::FIDOMSGGETSTRSEEK(s().textReader, s().sourceFile, 0, 1);
    std::string line;
    bool more = true;
    std::vector<std::uint8_t> slots(64, 0);
    fido::LineClassTracker tracker;
    for (int n = 0; toolkit::FIDOMSGGETSTR(s().textReader, line, fido::kLineCapacity, s().sourceFile, more); ++n) {
      byReader.push_back(fido::classifyLine(n, line, !more));
      tracker.add(n, line, more, &slots[static_cast<size_t>(n)]);
      if (!more) break;
    }
    tracker.finish(true);
    for (size_t i = 0; i < byReader.size(); ++i) byTracker.push_back(slots[i]);
    fido::closeSource();
  }
};

TEST_F(ClassifyTest, LineClasses) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> expected;  // one per line; the CR before the NUL ends the last one
  };
  const Case cases[] = {
      {"tear, origin, SEEN-BY, end",
       testsupport::textOf({"AREA:X", "--- t", " * Origin: o (1:2/3)", "SEEN-BY: 2/3"}),
       {4, 5, 5, 7}},
      {"tear followed by two ordinary lines", testsupport::textOf({"---", "one", "two"}), {9, 9, 9}},
      {"bare tear at the end", testsupport::textOf({"x", "---"}), {9, 5}},
      {"tear without blank is text", testsupport::textOf({"---x", "----"}), {9, 9}},
      {"tear, origin, then text",
       testsupport::textOf({"--- t", " * Origin: o", "text", "more"}),
       {9, 9, 9, 9}},
      {"origin, control line", testsupport::textOf({" * Origin: o", "\x01PATH: 2/3"}), {5, 11}},
      {"tear, control line", testsupport::textOf({"--- t", "\x01Via x"}), {5, 11}},
      {"quotes",
       testsupport::textOf({"  :text", "ab>c", "      >x", "abcdef>", "\t:", "       :"}),
       {10, 10, 10, 9, 10, 9}},
      {"AREA only on line 0", testsupport::textOf({"AREA:X", "AREA:Y"}), {4, 9}},
      {"control line on line 0",
       testsupport::textOf({"\x01"
                            "AREA:X"}),
       {11}},
  };
  // The same lines ended by LF or CR LF (mail written on Unix) are the same lines.
  const auto withEnds = [](std::string text, std::string_view end) {
    std::string out;
    for (const char ch : text) out += ch == '\r' ? std::string(end) : std::string(1, ch);
    return out;
  };
  for (const Case& c : cases) {
    for (const std::string_view end : {"\r", "\n", "\r\n"}) {
      std::vector<int> byReader, byTracker;
      classes(withEnds(c.text, end), byReader, byTracker);
      EXPECT_EQ(byReader, c.expected) << c.name << " " << testing::PrintToString(std::string(end));
      EXPECT_EQ(byTracker, c.expected) << c.name << " " << testing::PrintToString(std::string(end));
    }
  }
}

TEST_F(ClassifyTest, LookAheadLeavesTheReaderWhereItWas) {
  const std::string path = dir.write(
      "l.msg", std::string(190, '\0') + testsupport::textOf({"--- t", " * Origin: o", "SEEN-BY: 1"}) + '\0');
  ASSERT_EQ(fido::openSource(path), 0);
  ASSERT_TRUE(s().sourceFile.seek(190, 0));
  toolkit::FIDOMSGGETSTRSEEK(s().textReader, s().sourceFile, 0, 1);
  std::string line;
  bool more = true;
  ASSERT_EQ(toolkit::FIDOMSGGETSTR(s().textReader, line, fido::kLineCapacity, s().sourceFile, more), 1);
  const std::int64_t before = toolkit::FIDOMSGGETSTRTELL(s().textReader);
  EXPECT_EQ(fido::classifyLine(0, line), fido::kClassTearOrigin);
  EXPECT_EQ(toolkit::FIDOMSGGETSTRTELL(s().textReader), before);
  ASSERT_EQ(toolkit::FIDOMSGGETSTR(s().textReader, line, fido::kLineCapacity, s().sourceFile, more), 1);
  EXPECT_EQ(line, " * Origin: o");
}

}  // namespace
