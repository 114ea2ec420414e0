// Stored messages, the netmail folder scan, and the text of a message as screen lines.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "fido/store.h"
#include "fido_fixture.h"
#include "toolkit/charset.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace {

using fidotest::ReaderTest;
using testsupport::StoredMessageBuilder;

TEST(FidoWrap, PiecesOfALine) {
  struct Case {
    const char* name;
    std::string line;
    size_t width;
    std::vector<size_t> pieces;  // lengths
  };
  std::string blankAt70(100, 'a');
  blankAt70[70] = ' ';
  blankAt70[20] = ' ';
  std::string blankAt79(100, 'a');
  blankAt79[79] = ' ';
  std::string commaAndBlank(100, 'a');
  commaAndBlank[60] = ' ';
  commaAndBlank[75] = ',';
  std::string colonOnly(100, 'a');
  colonOnly[50] = ':';
  colonOnly[40] = '.';
  const Case cases[] = {
      {"last blank at 70", blankAt70, 79, {71, 29}},
      {"no break", std::string(100, 'x'), 79, {79, 21}},
      {"only blank at 79: piece of 80", blankAt79, 79, {80, 20}},
      {"blank at position 0 is not looked at", " " + std::string(100, 'y'), 79, {79, 22}},
      {"a blank before any punctuation", commaAndBlank, 79, {61, 39}},
      {"'.' before ':'", colonOnly, 79, {41, 59}},
      {"empty line", "", 79, {0}},
      {"exactly the width", std::string(79, 'z'), 79, {79}},
      {"three pieces", std::string(200, 'x'), 79, {79, 79, 42}},
      {"blanks at the start of a continuation stay", std::string(79, 'x') + "   yy", 79, {80, 4}},
  };
  std::vector<std::string_view> pieces;
  for (const Case& c : cases) {
    fido::wrapLine(c.line, c.width, false, pieces);
    std::vector<size_t> lengths;
    std::string joined;
    for (auto p : pieces) {
      lengths.push_back(p.size());
      joined += p;
    }
    EXPECT_EQ(lengths, c.pieces) << c.name;
    EXPECT_EQ(joined, c.line) << c.name;  // nothing lost, nothing trimmed
  }
  EXPECT_EQ(fido::findBreak("a b c", 10, ' '), std::optional<size_t>(3));
  EXPECT_EQ(fido::findBreak(" abc", 10, ' '), std::nullopt);
  EXPECT_EQ(fido::findBreak("", 10, ' '), std::nullopt);
}

TEST(FidoWrap, Utf8CountsCharacters) {
  std::string cyr;
  for (int i = 0; i < 100; ++i) cyr += "\xD0\x96";  // 100 x U+0416, two bytes each
  std::vector<std::string_view> pieces;
  fido::wrapLine(cyr, 79, true, pieces);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 158u);
  EXPECT_EQ(pieces[1].size(), 42u);
  std::string mixed = cyr.substr(0, 60) + " " + cyr;
  fido::wrapLine(mixed, 79, true, pieces);
  EXPECT_EQ(pieces[0].size(), 61u);  // 30 characters and the blank
}

// Wrapping counts terminal columns: a CJK character takes two, a combining mark none and stays
// with its base.
TEST(FidoWrap, Utf8CountsColumns) {
  std::string cjk;
  for (int i = 0; i < 50; ++i) cjk += "\xE4\xB8\xAD";  // 50 x U+4E2D, two columns each
  std::vector<std::string_view> pieces;
  fido::wrapLine(cjk, 79, true, pieces);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 39u * 3);  // 78 columns: a 40th would need 80
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "e\xCC\x81";  // e and U+0301: one column each
  fido::wrapLine(accents, 79, true, pieces);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 79u * 3);  // the mark of the 79th stays with it
}

class StoredReaderTest : public ReaderTest {};

TEST_F(StoredReaderTest, ReadsOneMessageAndItsText) {
  const std::string text(120, 'w');
  const std::string bytes = StoredMessageBuilder()
                                .from(std::string(36, 'F'), 5020, 11)
                                .to("Bob", 5030, 22)
                                .subj("About this")
                                .date("02 Feb 24  01:02:03")
                                .attr(0x0181)
                                .kludge("INTL 2:5030/22 2:5020/11")
                                .kludge("FMPT 4")
                                .line("Hello")
                                .line(text)
                                .bytes();
  const std::string path = dir.write("7.msg", bytes);
  ASSERT_EQ(fido::readStoredMessage(path), toolkit::kOk);
  ASSERT_EQ(s().messageCount(), 1u);
  const auto& e = msg(0);
  EXPECT_EQ(s().currentMessage, &e);
  EXPECT_TRUE(s().store().singleMessage());
  EXPECT_FALSE(s().sourceFile.isOpen());  // a single message stays closed after loading
  EXPECT_EQ(e.fromName, std::string(36, 'F'));
  EXPECT_EQ(e.toName, "Bob");
  EXPECT_EQ(e.subject, "About this");
  EXPECT_EQ(e.dateTime, "02 Feb 24  01:02:03");
  EXPECT_EQ(e.attributes, 0x0181);
  EXPECT_EQ(e.size, static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(e.fileName, path);
  EXPECT_EQ(e.messageNumber, 0);
  EXPECT_TRUE(previews(e).empty());
  EXPECT_EQ(e.orig, (toolkit::FidoAddress{2, 5020, 11, 4, ""}));
  EXPECT_EQ(e.dest, (toolkit::FidoAddress{2, 5030, 22, 0, ""}));
  // Lines: 2 kludges, Hello, the long line in two pieces; the final CR opens no empty line.
  const auto& t = s().textLines;
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].lineClass, fido::kClassControl);
  EXPECT_EQ(t[2].text, "Hello");
  EXPECT_EQ(t[3].text.size(), 79u);
  EXPECT_EQ(t[4].text.size(), 41u);

  // Read again narrower: the text reader empties the lines first.
  ASSERT_EQ(fido::readMessageText(false, 50), toolkit::kOk);
  EXPECT_EQ(t.size(), 6u);

  // Without a screen (the listing) the same entry comes without any screen line.
  ASSERT_EQ(fido::readStoredMessage(path, false), toolkit::kOk);
  ASSERT_EQ(s().messageCount(), 1u);
  EXPECT_EQ(msg(0).orig, (toolkit::FidoAddress{2, 5020, 11, 4, ""}));
  EXPECT_EQ(msg(0).dest, (toolkit::FidoAddress{2, 5030, 22, 0, ""}));
  EXPECT_TRUE(s().textLines.empty());
  EXPECT_FALSE(s().sourceFile.isOpen());
}

TEST_F(StoredReaderTest, ShortOrMissingFiles) {
  const std::string path = dir.write("short.msg", std::string(189, 'x'));
  EXPECT_EQ(fido::readStoredMessage(path), toolkit::kReadFault);
  EXPECT_EQ(errors, std::vector<std::string>{"Error read file '" + toolkit::shortenPath(path, 50) + "'"});
  EXPECT_EQ(s().messageCount(), 0u);
  EXPECT_EQ(fido::readStoredMessage(dir.path() + "/none.msg"), toolkit::kOpenFailed);
  // Header only, no text at all.
  ASSERT_EQ(fido::readStoredMessage(dir.write("bare.msg", StoredMessageBuilder().bytes().substr(0, 190))),
            toolkit::kOk);
  EXPECT_EQ(msg(0).size, 190);
  EXPECT_TRUE(s().textLines.empty());
}

TEST_F(StoredReaderTest, PacketMessageTextFromItsOffset) {
  const std::string longLine = std::string(70, 'a') + " " + std::string(40, 'b');
  const std::string bytes =
      testsupport::PacketBuilder()
          .message(testsupport::PackedMessage().line("first"))
          .message(testsupport::PackedMessage().echo("E").line(longLine).line("--- x").line(
              " * Origin: o (2:1/1)"))
          .terminator()
          .bytes();
  ASSERT_EQ(fido::readPacket(dir.write("t.pkt", bytes)), toolkit::kOk);
  s().currentMessage = s().messageList[1];
  ASSERT_EQ(fido::readMessageText(true, 79), toolkit::kOk);
  const auto& t = s().textLines;
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].lineClass, fido::kClassArea);
  EXPECT_EQ(t[1].text.size(), 71u);
  EXPECT_EQ(t[2].text, std::string(40, 'b'));
  EXPECT_EQ(t[2].lineClass, fido::kClassText);
  EXPECT_EQ(t[3].lineClass, fido::kClassTearOrigin);
  EXPECT_EQ(t[4].lineClass, fido::kClassTearOrigin);
  EXPECT_EQ(msg(1).orig, (toolkit::FidoAddress{2, 1, 1, 0, ""}));
  EXPECT_TRUE(s().sourceFile.isOpen());
}

class FolderScanTest : public ReaderTest {
 protected:
  void put(const std::string& name, const std::string& from) {
    dir.write(name, StoredMessageBuilder().from(from, 1, 1).line("line zero").line("preview").bytes());
  }
  std::vector<std::int32_t> numbers() {
    std::vector<std::int32_t> out;
    for (const auto& e : s().messageList) out.push_back(e->messageNumber);
    return out;
  }
};

TEST_F(FolderScanTest, OrderNumbersAndNames) {
  put("10.msg", "ten");
  put("2.MSG", "two");
  put("1.msg", "one");
  put("readme.msg", "readme");
  put("notes.txt", "not a message");
  ASSERT_EQ(fido::scanNetmailFolder(dir.path(), {.sortByNumber = true}), toolkit::kOk);
  EXPECT_EQ(numbers(), (std::vector<std::int32_t>{0, 1, 2, 10}));
  EXPECT_EQ(msg(0).fileName, "readme.msg");
  EXPECT_EQ(msg(3).fileName, "10.msg");
  EXPECT_EQ(msg(3).fromName, "ten");
  ASSERT_EQ(previews(msg(3)).size(), 1u);
  EXPECT_EQ(previews(msg(3))[0].text, "preview");
  ASSERT_EQ(s().originalOrder.size(), 4u);
  EXPECT_EQ(s().originalOrder[0], s().messageList[0]);
  EXPECT_FALSE(s().sourceFile.isOpen());

  // Unsorted: the order of the directory.
  ASSERT_EQ(fido::scanNetmailFolder(dir.path()), toolkit::kOk);
  std::vector<std::string> listed;
  DIR* d = opendir(dir.path().c_str());
  while (const dirent* f = readdir(d)) {
    const std::string n = f->d_name;
    if (n.size() > 4 && (n.ends_with(".msg") || n.ends_with(".MSG"))) listed.push_back(n);
  }
  closedir(d);
  std::vector<std::string> scanned;
  for (const auto& e : s().messageList) scanned.push_back(e->fileName.str());
  EXPECT_EQ(scanned, listed);
  EXPECT_TRUE(s().originalOrder.empty());

  // The current directory is the default; the text reader opens the bare name there.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const int rc = fido::scanNetmailFolder("", {.sortByNumber = true});
  s().currentMessage = s().messageList.empty() ? nullptr : s().messageList[1];
  const int textRc = fido::readMessageText(true, 79);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(rc, toolkit::kOk);
  EXPECT_EQ(numbers(), (std::vector<std::int32_t>{0, 1, 2, 10}));
  EXPECT_EQ(textRc, toolkit::kOk);
  ASSERT_EQ(s().textLines.size(), 2u);
  EXPECT_EQ(s().textLines[1].text, "preview");
}

TEST_F(FolderScanTest, EmptyFolderAndShortFiles) {
  ASSERT_EQ(fido::scanNetmailFolder(dir.path()), toolkit::kOk);
  EXPECT_EQ(s().messageCount(), 0u);
  put("3.msg", "three");
  const std::string shortFile = dir.write("4.msg", std::string(100, 'x'));
  // A dangling link is skipped with its message, like any file that cannot be opened.
  const std::string dangling = dir.path() + "/5.msg";
  ASSERT_EQ(symlink((dir.path() + "/gone.msg").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(fido::scanNetmailFolder(dir.path()), toolkit::kOk);
  ASSERT_EQ(s().messageCount(), 1u);
  EXPECT_EQ(msg(0).fromName, "three");
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "Can't open file '" + toolkit::shortenPath(dangling, 50) + "'\nNo such file or directory",
                "Error read file '" + toolkit::shortenPath(shortFile, 50) + "'"}));
  // A folder that cannot be listed is no empty folder: its error names the cause.
  errors.clear();
  EXPECT_EQ(fido::scanNetmailFolder(dir.path() + "/gone"), toolkit::kOpenFailed);
  const std::string gone = toolkit::shortenPath(dir.path() + "/gone/", 50);
  EXPECT_EQ(errors, std::vector<std::string>{"Can't open file '" + gone + "'\nNo such file or directory"});
}

// The panel decides only whether preview lines are kept: the scan reads to the fifth preview line
// either way, so the addresses and the charset are the same (--list runs without the panel).
TEST_F(FolderScanTest, QuickViewOffReadsAsDeepAsOn) {
  StoredMessageBuilder m;
  m.line("AREA:ECHO").kludge("INTL 3:1/2 3:1/1").kludge("CHRS: CP866 2");
  for (int i = 0; i < 5; ++i) m.line("text");
  m.kludge("FMPT 9");  // behind the fifth preview line: not read by the scan
  dir.write("1.msg", m.bytes());
  for (const bool quickView : {true, false}) {
    SCOPED_TRACE(quickView);
    ASSERT_EQ(fido::scanNetmailFolder(dir.path(), {.quickView = quickView}), toolkit::kOk);
    ASSERT_EQ(s().messageCount(), 1u);
    EXPECT_EQ(msg(0).area, "ECHO");
    EXPECT_EQ(msg(0).orig.zone, 3);
    EXPECT_EQ(msg(0).orig.point, 0);
    EXPECT_EQ(msg(0).charset, toolkit::charsetFromKludge("CP866 2"));
    EXPECT_EQ(previews(msg(0)).size(), quickView ? 5u : 0u);
  }
}

// Small files are read whole and taken apart in memory, large ones through the line reader: both
// give the same entry. A link to a message is scanned, a directory named like one is not.
TEST_F(FolderScanTest, LargeAndSmallFilesGiveTheSameEntry) {
  const auto message = [](std::size_t tailLines) {
    StoredMessageBuilder b;
    b.from("sender", 1, 1).kludge("MSGID: 2:5020/1 12345678").line("first line").line("second line");
    for (std::size_t i = 0; i < tailLines; ++i) b.line(std::string(70, 'x'));
    return b.bytes();
  };
  const std::string small = message(10), large = message(1500);  // 1 KB and some 100 KB
  dir.write("1.msg", small);
  const std::string largePath = dir.write("2.msg", large);
  std::filesystem::create_symlink(largePath, dir.path() + "/3.msg");
  std::filesystem::create_directory(dir.path() + "/4.msg");
  ASSERT_EQ(fido::scanNetmailFolder(dir.path(), {.sortByNumber = true}), toolkit::kOk);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(numbers(), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(msg(0).size, static_cast<std::int32_t>(small.size()));
  for (std::size_t i : {1u, 2u}) {
    const fido::MessageEntry& e = msg(i);
    EXPECT_EQ(e.size, static_cast<std::int32_t>(large.size()));
    EXPECT_EQ(e.fromName, msg(0).fromName);
    const auto lines = previews(e), first = previews(msg(0));
    ASSERT_EQ(lines.size(), first.size());
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].text, first[k].text);
      EXPECT_EQ(lines[k].lineClass, first[k].lineClass);
    }
  }
  EXPECT_FALSE(s().sourceFile.isOpen());
}

}  // namespace
