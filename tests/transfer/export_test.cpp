// The text export: its layout, appending, and corvina --export.
#include <cstdio>
#include <tuple>

#include "app/export.h"
#include "fido/listing.h"
#include "select/select.h"
#include "toolkit/charset.h"
#include "toolkit/columns.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "transfer_fixture.h"

namespace {

using namespace transfertest;

std::string rule(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "─";
  return s;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(FormatExport, SeparatorsNamesAndControlLines) {
  fido::MessageEntry e;
  e.fromName = std::string(40, 'F');
  e.toName = "Sysop";
  e.subject = "Subject here";
  e.dateTime = "07 Mar 24  14:05:09";
  e.orig = {2, 5020, 1042, 0, {}};
  e.dest = {2, 5020, 52, 3, {}};
  const std::string text = "\x01MSGID: 2:5020/1042 1234abcd\rHello\r\nSecond\r\r--- end\r";
  const auto lines = linesOf(transfer::formatExport(e, text));
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "─ Netmail " + rule(69));
  EXPECT_EQ(lines[1], " From : " + std::string(36, 'F') + "2:5020/1042    " + " 07 Mar 24  14:05:09");
  EXPECT_EQ(lines[2], " To   : Sysop" + std::string(31, ' ') + "2:5020/52.3         ");
  EXPECT_EQ(lines[3], " Subj : Subject here");
  EXPECT_EQ(lines[4], rule(79));
  EXPECT_EQ(lines[5], "@MSGID: 2:5020/1042 1234abcd");
  EXPECT_EQ(lines[6], "Hello");
  EXPECT_EQ(lines[7], "Second");  // CR LF is one line end
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "--- end");
  EXPECT_EQ(lines[10], "");  // every message ends with an empty line

  e.hasArea = true;
  e.area = "TEST";
  EXPECT_EQ(linesOf(transfer::formatExport(e, ""))[0], "─ TEST " + rule(72));
}

// CR, CR LF and LF each end a line once, in the text and in the header's fields alike.
TEST(FormatExport, LineEndsCountOnce) {
  fido::MessageEntry base;
  const std::vector<std::string> expected = {"a", "", "b"};
  for (const char* text : {"a\r\rb\r", "a\r\n\r\nb\r\n", "a\n\nb\n", "a\r\n\nb", "a\n\r\nb\r"}) {
    auto lines = linesOf(transfer::formatExport(base, text));
    ASSERT_EQ(lines.size(), 9u) << testing::PrintToString(std::string(text));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end() - 1), expected)
        << testing::PrintToString(std::string(text));
  }
  fido::MessageEntry e;
  e.fromName = "Two\r\nLines";
  e.toName = "A\nB";
  e.subject = "x\ry";
  const auto lines = linesOf(transfer::formatExport(e, ""));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1].substr(0, 17), " From : Two Lines");
  EXPECT_EQ(lines[2].substr(0, 11), " To   : A B");
  EXPECT_EQ(lines[3], " Subj : x y");
}

TEST(FormatExport, TextsDecodedWithTheMessageCharset) {
  fido::MessageEntry e;
  e.charset = toolkit::charsetByName("CP866");
  e.fromName = "\x88\xa2\xa0\xad";  // "Иван" in CP866
  const auto lines = linesOf(transfer::formatExport(e, "\x8f\xe0\xa8\xa2\xa5\xe2\r"));
  EXPECT_EQ(lines[1].substr(0, 16), " From : Иван");
  EXPECT_EQ(lines[5], "Привет");
}

// Escape sequences in a message must not reach the terminal the export is read on: C0 controls
// (but the line ends), DEL and C1 controls become U+FFFD, in the header and in the text; tabs
// are expanded.
TEST(FormatExport, ControlCharactersBecomeReplacementCharacters) {
  fido::MessageEntry e;
  e.charset = toolkit::kCharsetLatin1;  // byte 0x9B is the C1 CSI there
  e.fromName = "Evil\x1b[2J\x1b]0;owned\x07";
  e.subject = "a\x7f" "b\x9b" "c";
  const auto lines = linesOf(transfer::formatExport(e, std::string("x\x1b[31my\x9b\rone\ntwo") + '\0' + "z\ra\tb\n\tc\r"));
  EXPECT_EQ(lines[1].rfind(" From : Evil\uFFFD[2J\uFFFD]0;owned\uFFFD ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[3], " Subj : a\uFFFDb\uFFFDc");
  EXPECT_EQ(lines[5], "x\uFFFD[31my\uFFFD");
  EXPECT_EQ(lines[6], "one");  // LF alone ends a line
  EXPECT_EQ(lines[7], "two\uFFFDz");
  EXPECT_EQ(lines[8], "a       b");  // tabs to the next multiple of 8, counted from each line start
  EXPECT_EQ(lines[9], "        c");
}

// A tab goes to the next multiple of 8 columns of what is shown: a kludge's '@' and a control
// shown as U+FFFD count one each.
TEST(FormatExport, TabsCountWhatIsShown) {
  for (const char* charset : {"CP437", "CP932"}) {  // one keeps ASCII, one is decoded by iconv
    SCOPED_TRACE(charset);
    fido::MessageEntry e;
    e.charset = toolkit::charsetByName(charset);
    const auto lines = linesOf(transfer::formatExport(e,
                                                      "\x01"
                                                      "AB\b\tX\r\x01\tX\r\b\tX\rplain\tX\r"));
    EXPECT_EQ(lines[5], "@AB\uFFFD    X");
    EXPECT_EQ(lines[6], "@       X");
    EXPECT_EQ(lines[7], "\uFFFD       X");
    EXPECT_EQ(lines[8], "plain   X");
  }
}

// Long lines take the export's bulk copy of printable ASCII; whatever stops it inside a line (a
// byte to decode, a tab, a control) sends that whole line to the decoder, and the lines around
// it must come out untouched, whatever their line ends.
TEST(FormatExport, LongLinesWithAndWithoutBytesToDecode) {
  fido::MessageEntry e;
  e.charset = toolkit::charsetByName("CP866");
  const std::string plain = "0123456789abcdefghijklmnopqrstuvwxyz";  // more than 32 bytes
  struct Line {
    std::string bytes, end, shown;
  } lines[] = {
      {plain.substr(0, 16), "\r", plain.substr(0, 16)},
      {plain.substr(0, 32), "\r\n", plain.substr(0, 32)},
      {"\x01"
       "MSGID: " +
           plain,
       "\r", "@MSGID: " + plain},
      {plain + "\x8f\xe0\xa8\xa2\xa5\xe2", "\n", plain + "Привет"},
      {"\x01" + plain + "\xa0", "\r", "@" + plain + "а"},
      {plain.substr(0, 20) + "\tx", "\r", plain.substr(0, 20) + "    x"},
      {plain.substr(0, 17) + "\x1b[0m" + plain, "\r\n", plain.substr(0, 17) + "\uFFFD[0m" + plain},
      {plain + plain, "\n", plain + plain},
      {"", "\n", ""},
      {plain + "\x01", "", plain + "\uFFFD"},  // the last line, without an end
  };
  std::string text;
  std::vector<std::string> expected;
  for (const Line& line : lines) {
    text += line.bytes + line.end;
    expected.push_back(line.shown);
  }
  const auto out = linesOf(transfer::formatExport(e, text));
  ASSERT_EQ(out.size(), 5 + expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(out.begin() + 5, out.end() - 1), expected);
  EXPECT_EQ(out.back(), "");
}

// The upper-half bytes of a single-byte charset go into the output straight from the charset's
// table; what the table gives must be what the line's own decoding, tab expansion and control
// replacement give, also where a line turns from that way to the line's way (a C1 control, a tab
// behind upper-half bytes) and where a text of few bytes takes three bytes of output for each
// (box drawing, the replacement character of ASCII).
TEST(FormatExport, UpperHalfBytesAsTheirCharsetDecodesThem) {
  const std::string plain = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct Case {
    const char* charset;
    std::string line;
  } cases[] = {
      {"CP866", "\x8f\xe0\xa8\xa2\xa5\xe2 " + plain + " \x8f\xe0\xa8\xa2\xa5\xe2"},
      {"CP866", plain + std::string(200, '\xe0')},
      {"CP437", std::string(300, '\xc4')},            // U+2500: three bytes each
      {"ASCII", std::string(40, '\xe9') + plain},     // U+FFFD
      {"LATIN-1", "caf\xe9 " + plain + " \x85 end"},  // 0x85: the C1 control NEL
      {"LATIN-1", plain + "\xe9\xe9\xe9\x9b" + "[2J"},
      {"LATIN-1", plain + "\xe9\xe8\tx\xa0y"},               // a tab behind upper-half bytes
      {"UTF-8", plain + "\xd0\x9f\xd1\x80\xd0\xb8 \xd0 x"},  // no table: the line's way, broken bytes too
      {"CP1251", "\xcf\xf0\xe8\xe2\xe5\xf2\x98"},            // 0x98 is undefined in CP1251
  };
  for (const Case& c : cases) {
    fido::MessageEntry e;
    e.charset = toolkit::charsetByName(c.charset);
    ASSERT_NE(e.charset, toolkit::kDefaultCharset) << c.charset;
    const std::string shown =
        toolkit::withoutControls(toolkit::expandTabs(toolkit::decodeToUtf8(c.line, e.charset)));
    // Alone, between plain lines, with each line end, and as the last line without one.
    const auto out =
        linesOf(transfer::formatExport(e, c.line + "\r" + plain + "\r\n" + c.line + "\n" + c.line));
    ASSERT_EQ(out.size(), 5u + 4u + 1u) << c.charset << " " << c.line;
    EXPECT_EQ(std::vector<std::string>(out.begin() + 5, out.end() - 1),
              (std::vector<std::string>{shown, plain, shown, shown}))
        << c.charset << " " << c.line;
  }
}

// The bulk copy goes through the text in blocks: a line end, a SOH behind it, a CR LF, an
// upper-half run, a tab and the text's end at every place of a block and across its end.
TEST(FormatExport, LineEndsAndUpperHalfBytesAtEveryPlaceOfABlock) {
  fido::MessageEntry e;
  e.charset = toolkit::charsetByName("CP866");
  const auto shown = [&e](const std::string& line) {
    return toolkit::withoutControls(toolkit::expandTabs(toolkit::decodeToUtf8(line, e.charset)));
  };
  const std::string a(140, 'a');
  const std::string b = "bcdefghijklmnopqrstuvwxyz0123456789bcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t len = 0; len < 140; ++len) {
    for (const std::string end : {"\r", "\r\n", "\n", "\r\x01"}) {
      for (const std::string tail : {"", "\xe0\xa8", "\t", "\xe0\x1b"}) {
        const std::string first = a.substr(0, len) + tail;
        const std::string third = b.substr(0, len % 17) + "\xe0" + b;
        const auto out = linesOf(transfer::formatExport(e, first + end + b + "\r" + third));
        const std::string second = (end == "\r\x01" ? "@" : "") + b;
        ASSERT_EQ(out.size(), 5u + 3u + 1u) << len << " " << end.size() << " " << tail;
        EXPECT_EQ(std::vector<std::string>(out.begin() + 5, out.end() - 1),
                  (std::vector<std::string>{shown(first), second, shown(third)}))
            << len << " " << end.size() << " " << tail.size();
      }
      // The text ends with the line end: it starts no empty line.
      const auto out = linesOf(transfer::formatExport(e, a.substr(0, len) + "\xa8" + end));
      ASSERT_EQ(out.size(), 5u + (end == "\r\x01" ? 2u : 1u) + 1u) << len << " " << end.size();
      EXPECT_EQ(out[5], shown(a.substr(0, len) + "\xa8"));
    }
  }
}

// A header of printable ASCII in a charset that keeps ASCII is written at once; it must be the
// header the general way (decoding each field, as for CP932, whose iconv decoding also gives these
// bytes as they are) writes: fields empty, at, below and over their widths, points and domains.
TEST(FormatExport, PlainHeaderAsTheGeneralWayWritesIt) {
  const std::string name36(36, 'n');
  struct Case {
    std::string area, from, to, subject;
    toolkit::FidoAddress orig, dest;
  } cases[] = {
      {"", "", "", "", {}, {}},
      {"SU.GENERAL", "Ann Sender", "All", "Hello", {2, 5020, 1, 0, ""}, {2, 5020, 2, 3, ""}},
      {std::string(64, 'A'),
       name36,
       name36 + "x",
       std::string(72, 's'),
       {32767, 32767, 32767, 32767, "fidonet"},
       {-1, -1, -1, -1, "a.long.domain.nm"}},
      {std::string(76, 'B'), name36.substr(1), "x", "s", {1, 2, 3, 4, ""}, {5, 6, 7, 0, "d"}},
      {std::string(77, 'C'), "Bob", "Al", "", {}, {0, 0, 0, 1, ""}},
  };
  for (const Case& c : cases) {
    fido::MessageEntry e;
    e.hasArea = !c.area.empty();
    e.area = c.area;
    e.fromName = c.from;
    e.toName = c.to;
    e.subject = c.subject;
    e.dateTime = "01 Jan 24  12:00:00";
    e.orig = c.orig;
    e.dest = c.dest;
    e.charset = toolkit::kCharsetCp437;
    const std::string plain = transfer::formatExport(e, "text\r");
    e.charset = toolkit::kCharsetCp932;
    EXPECT_EQ(plain, transfer::formatExport(e, "text\r")) << c.area << " " << c.from;
  }
}

TEST_F(TransferTest, ExportCreatesAppendsAndKeepsTheTargetOnFailure) {
  loadPacket("five.pkt", packetOf(fiveMessages()));
  mark({0, 1});
  const std::string target = dir.path() + "/out.txt";
  ASSERT_EQ(transfer::exportText(target, transfer::kChoiceNew), 0);
  const std::string first = read(target);
  EXPECT_EQ(first.find("\r"), std::string::npos);
  EXPECT_NE(first.find("─ TEST "), std::string::npos);
  EXPECT_NE(first.find("─ Netmail "), std::string::npos);
  EXPECT_NE(first.find("Text of message 1\n--- end\n\n"), std::string::npos);

  ASSERT_EQ(transfer::exportText(target, transfer::kChoiceAppend), 0);
  EXPECT_EQ(read(target), first + first);

  toolkit::fileFaults().diskSpace = 100;
  EXPECT_EQ(transfer::exportText(target, transfer::kChoiceAppend), toolkit::kWriteFault);
  toolkit::resetFileFaults();
  EXPECT_EQ(read(target), first + first);
  toolkit::fileFaults().failWriteAt = 1;
  EXPECT_EQ(transfer::exportText(target, transfer::kChoiceOverwrite), toolkit::kWriteFault);
  toolkit::resetFileFaults();
  EXPECT_EQ(read(target), first + first);
  ASSERT_EQ(transfer::exportText(target, transfer::kChoiceOverwrite), 0);
  EXPECT_EQ(read(target), first);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"five.pkt", "out.txt"}));
}

// corvina --export of a packet and of a folder, and of files that are none.
TEST_F(TransferTest, ExportFileOfPacketFolderAndBrokenInput) {
  const std::string packet = dir.write("five.pkt", packetOf(fiveMessages()));
  const auto run = [](const std::string& path, std::string& out, std::string& err) {
    std::FILE* o = std::tmpfile();
    std::FILE* e = std::tmpfile();
    const int rc = app::exportFile(path, o, e);
    for (auto [f, s] : {std::pair{o, &out}, std::pair{e, &err}}) {
      std::rewind(f);
      s->clear();
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
      std::fclose(f);
    }
    return rc;
  };
  std::string out, err;
  EXPECT_EQ(run(packet, out, err), fido::kListWhole);
  EXPECT_TRUE(err.empty()) << err;
  size_t count = 0;
  for (size_t p = out.find(" Subj : m"); p != std::string::npos; p = out.find(" Subj : m", p + 1)) ++count;
  EXPECT_EQ(count, 5u);

  // Into a folder as stored messages, then exported from there: the same text.
  s().messageList.clear();
  ASSERT_EQ(fido::readPacket(packet), toolkit::kOk);
  for (auto& e : s().messageList) e->mark = '*';
  std::string target = dir.path() + "/folder/1.msg";
  std::filesystem::create_directory(dir.path() + "/folder");
  ASSERT_EQ(transfer::writeStoredMessages(target, " Copy "), 0);
  (void)fido::closeSource();
  config::live().sortEnabled = 1;
  std::string folderOut;
  EXPECT_EQ(run(dir.path() + "/folder", folderOut, err), fido::kListWhole) << err;
  // The same messages and texts; only the zones differ (a packet's messages take the zone of the
  // packet header when their text names none).
  const auto withoutAddressLines = [](const std::string& text) {
    std::string kept;
    for (const auto& line : linesOf(text)) {
      if (line.rfind(" From : ", 0) != 0 && line.rfind(" To   : ", 0) != 0) kept += line + "\n";
    }
    return kept;
  };
  EXPECT_EQ(withoutAddressLines(folderOut), withoutAddressLines(out));
  EXPECT_NE(folderOut.find(" From : Sender 3                            0:5020/103"), std::string::npos);

  const std::string junk =
      dir.write("junk.pkt", "not a packet at all, not even close to one......................");
  EXPECT_EQ(run(junk, out, err), fido::kListFailed);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(run(dir.path() + "/missing.pkt", out, err), fido::kListFailed);
}

// In file order --export writes each message as the packet is read, a text too long to hold read
// behind the reader's back in pieces of lines; with a sort it loads the list first. Both must write
// the same, wherever the pieces are cut: a text longer than the reader's blocks (with line ends of
// every kind, tabs, kludges and CP866 between short lines) among short ones, and a packet cut inside
// its last text.
TEST_F(TransferTest, ExportStreamedInFileOrderWritesWhatTheLoadedListWrites) {
  std::vector<PackedMessage> messages = fiveMessages();
  for (std::size_t i = 0; i < messages.size(); ++i)
    messages[i].date("0" + std::to_string(i + 1) + " Jan 24  12:00:00");
  messages[1].kludge("CHRS: CP866 2").line("tab\tbed\r\nCR LF\nLF\x01PID: x\r\r\x8F\xE0\xA8\xA2\xA5\xE2\t!");
  for (int i = 0; i < 5000; ++i) messages[1].line(std::string(70, 'a' + i % 26));  // some 350 KB
  messages[1].line("\x01" "MSGID: 1:2/3 4").line(std::string(9000, 'L') + "\xA0\t\x7F");
  const std::string whole = packetOf(messages);
  const std::string cut = whole.substr(0, whole.size() - 8);  // inside the last text: damaged
  const auto exportOf = [](const std::string& path, int& rc) {
    std::FILE* o = std::tmpfile();
    std::FILE* e = std::tmpfile();
    rc = app::exportFile(path, o, e);
    std::string out;
    std::rewind(o);
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, o)) > 0;) out.append(buf, n);
    std::fclose(o);
    std::fclose(e);
    return out;
  };
  for (const auto& [name, bytes, status] :
       {std::tuple{"whole.pkt", whole, fido::kListWhole}, std::tuple{"cut.pkt", cut, fido::kListPartial}}) {
    SCOPED_TRACE(name);
    const std::string path = dir.write(name, bytes);
    int streamedRc = -1, loadedRc = -1;
    config::live().sortEnabled = 0;
    const std::string streamed = exportOf(path, streamedRc);
    for (const std::size_t piece : {1, 7, 4096}) {
      fido::formattedReading().textPiece = piece;
      int rc = -1;
      EXPECT_TRUE(exportOf(path, rc) == streamed) << "pieces of " << piece;
      EXPECT_EQ(rc, status);
    }
    fido::formattedReading() = {};
    config::live().sortEnabled = 1;
    config::live().messageSortKey = selection::kByDateTime;
    selection::preselectMessageSort(selection::kByDateTime);
    const std::string loaded = exportOf(path, loadedRc);
    selection::preselectMessageSort(0);
    EXPECT_EQ(streamedRc, status);
    EXPECT_EQ(loadedRc, status);
    EXPECT_GT(streamed.size(), 350000u);
    EXPECT_TRUE(streamed == loaded) << "streamed " << streamed.size() << " bytes, loaded " << loaded.size();
    EXPECT_NE(streamed.find(" Subj : m4"), std::string::npos);
  }
}

}  // namespace
