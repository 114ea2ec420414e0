// The packet reader: valid packets from the builder, then broken on purpose, one case per damage.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fido/store.h"
#include "fido/control.h"
#include "fido_fixture.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace {

using fidotest::ReaderTest;
using testsupport::PackedMessage;
using testsupport::PacketBuilder;

class PacketReaderTest : public ReaderTest {
 protected:
  int read(const std::string& bytes, const char* name = "p.pkt", const fido::ReadOptions& options = {}) {
    path = dir.write(name, bytes);
    return fido::readPacket(path, options);
  }
  // The texts of the error box carry the path shortened as the box shows it.
  std::string structure(const std::string& rest) {
    return "Error structure in '" + toolkit::shortenPath(path, 50) + "'\n" + rest;
  }
  std::string path;
};

// A message whose packed bytes are exactly total bytes long.
PackedMessage messageOfSize(size_t total) {
  PackedMessage m;
  const size_t bare = m.bytes().size();
  m.text.assign(total - bare, 'x');
  return m;
}

TEST_F(PacketReaderTest, ReadsMessagesWithTheirFields) {
  const std::string bytes = PacketBuilder()
                                .message(PackedMessage()
                                             .from("Ann Sender", 5020, 11)
                                             .to("Bob Addressee", 5030, 22)
                                             .subj("Hi there")
                                             .date("24 Jan 24  10:11:12")
                                             .attr(0x0101)
                                             .line("First line")
                                             .line("Second"))
                                .message(PackedMessage().echo("TEST").line("Hello"))
                                .terminator()
                                .bytes();
  ASSERT_EQ(read(bytes), toolkit::kOk);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(s().messageCount(), 2u);
  EXPECT_FALSE(s().packetDamaged);
  EXPECT_FALSE(s().readOnly);
  EXPECT_TRUE(s().store().can(fido::StoreAbility::PacketHeader));
  EXPECT_TRUE(s().sourceFile.isOpen());  // stays open while the list is shown
  EXPECT_EQ(fido::packetPassword(s().packetHeader), "SECRET");
  const auto& a = msg(0);
  EXPECT_EQ(a.fromName, "Ann Sender");
  EXPECT_EQ(a.toName, "Bob Addressee");
  EXPECT_EQ(a.subject, "Hi there");
  EXPECT_EQ(a.dateTime, "24 Jan 24  10:11:12");
  EXPECT_EQ(a.attributes, 0x0101);
  EXPECT_EQ(a.orig, (toolkit::FidoAddress{0, 5020, 11, 0, ""}));
  EXPECT_EQ(a.dest, (toolkit::FidoAddress{0, 5030, 22, 0, ""}));
  EXPECT_FALSE(a.hasArea);
  EXPECT_EQ(a.bodyOffset, 60);
  EXPECT_EQ(a.textOffset, 60 + 32 + 11 + 14 + 9);
  EXPECT_EQ(a.size, 18);
  EXPECT_EQ(bytes.substr(static_cast<size_t>(a.textOffset), 5), "First");
  ASSERT_EQ(previews(a).size(), 1u);  // line 0 is never a preview line
  EXPECT_EQ(previews(a)[0].text, "Second");
  EXPECT_EQ(a.mark, ' ');

  // The edge case of the text "AREA:TEST\rHello\r\0": the next message starts behind the NUL.
  const auto& b = msg(1);
  EXPECT_TRUE(b.hasArea);
  EXPECT_EQ(b.area, "TEST");
  EXPECT_EQ(b.size, 16);
  ASSERT_EQ(previews(b).size(), 1u);
  EXPECT_EQ(previews(b)[0].text, "Hello");
  EXPECT_EQ(previews(b)[0].lineClass, fido::kClassText);
  // Echomail without zones of its own takes the packet header's zones and destination point.
  EXPECT_EQ(b.orig.zone, 2);
  EXPECT_EQ(b.dest.zone, 2);
}

TEST_F(PacketReaderTest, DamageKeepsTheMessagesBeforeIt) {
  const PackedMessage good = PackedMessage().from("Good", 1, 1).line("text");
  const std::string base = PacketBuilder().message(good).bytes();
  struct Case {
    const char* damage;
    std::string bytes;
    size_t messages;
    std::string error;
  };
  std::vector<Case> cases = {
      {"header and terminator only", PacketBuilder().terminator().bytes(), 0, ""},
      {"header only", PacketBuilder().bytes(), 0, "Incomplete pkt. Rest of packet ignored."},
      {"missing terminator", base, 1, "Incomplete pkt. Rest of packet ignored."},
      {"half a type word", base + '\0', 1, "Incomplete pkt. Rest of packet ignored."},
      {"fixed header cut", base + PackedMessage().bytes().substr(0, 12), 1,
       "Incomplete pkt. Rest of packet ignored."},
      {"junk behind terminator",
       PacketBuilder().message(messageOfSize(0x200 - 58)).terminator().raw("J").bytes(), 1,
       "Found more data, offset: 0x00000202. Rest of packet ignored."},
      {"18 junk bytes", PacketBuilder().message(good).terminator().raw(std::string(18, '\x7f')).bytes(), 1,
       "Found more data, offset: 0x" + toolkit::format("%08zX", base.size() + 2) +
           ". Rest of packet ignored."},
      {"bad separator",
       PacketBuilder().message(messageOfSize(0x100 - 58)).raw("\x01").raw(std::string(40, '\0')).bytes(), 1,
       "Error separator: 0x01, offset: 0x00000100. Rest of packet ignored."},
      {"wide separator", base + "\x34\x12" + PackedMessage().bytes(), 1,
       "Error separator: 0x1234, offset: 0x" + toolkit::format("%08zX", base.size()) +
           ". Rest of packet ignored."},
  };
  for (const Case& c : cases) {
    errors.clear();
    ASSERT_EQ(read(c.bytes), toolkit::kOk) << c.damage;
    EXPECT_EQ(s().messageCount(), c.messages) << c.damage;
    EXPECT_EQ(s().packetDamaged, !c.error.empty()) << c.damage;
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << c.damage;
    } else {
      EXPECT_EQ(errors, std::vector<std::string>{structure(c.error)}) << c.damage;
    }
    if (c.messages > 0 && std::string(c.damage) != "junk behind terminator" &&
        std::string(c.damage) != "bad separator") {
      EXPECT_EQ(msg(0).fromName, "Good") << c.damage;
    }
  }
}

TEST_F(PacketReaderTest, TextWithoutNulRunsToTheEndOfTheFile) {
  const std::string bytes =
      PacketBuilder().message(PackedMessage().from("Cut", 1, 1).line("abc").line("de").noNul()).bytes();
  ASSERT_EQ(read(bytes), toolkit::kOk);
  ASSERT_EQ(s().messageCount(), 1u);
  EXPECT_EQ(msg(0).fromName, "Cut");
  EXPECT_EQ(msg(0).size, 7);  // every byte of the text: nothing to leave out for a NUL
  EXPECT_EQ(errors, std::vector<std::string>{structure("Incomplete pkt. Rest of packet ignored.")});
  EXPECT_TRUE(s().packetDamaged);

  // Cut inside the header strings: the entry stays, with what arrived.
  ASSERT_EQ(read(PacketBuilder().bytes() + PackedMessage().bytes().substr(0, 36)), toolkit::kOk);
  ASSERT_EQ(s().messageCount(), 1u);
  EXPECT_EQ(msg(0).toName, "Al");
  EXPECT_EQ(msg(0).size, 0);
}

TEST_F(PacketReaderTest, RefusedFiles) {
  EXPECT_EQ(read(PacketBuilder().bytes().substr(0, 57)), toolkit::kReadFault);
  EXPECT_EQ(errors.back(), "Error read file '" + toolkit::shortenPath(path, 50) + "'");
  EXPECT_FALSE(s().sourceFile.isOpen());
  for (std::uint16_t type : {std::uint16_t{0x0200}, std::uint16_t{3}, std::uint16_t{0}}) {
    PacketBuilder b;
    b.headerFields().packetType = type;
    EXPECT_EQ(read(b.terminator().bytes()), toolkit::kBadFormat) << type;
    EXPECT_EQ(errors.back(), "File '" + toolkit::shortenPath(path, 50) + "' is't PKT");
    EXPECT_FALSE(s().sourceFile.isOpen());
  }
  // Whatever else the header holds, type 2 is a packet.
  fido::PacketHeader odd;
  odd.packetType = 2;
  odd.year = 0xFFFF;
  odd.month = 40;
  odd.origNet = 0xFFFF;
  EXPECT_EQ(read(PacketBuilder().header(odd).terminator().bytes()), toolkit::kOk);
  EXPECT_EQ(fido::readPacket(dir.path() + "/missing.pkt"), toolkit::kOpenFailed);
  EXPECT_EQ(errors.back(), "Can't open file '" + toolkit::shortenPath(dir.path() + "/missing.pkt", 50) +
                               "'\nNo such file or directory");
}

TEST_F(PacketReaderTest, LongStringsAreCutAndReadingGoesOn) {
  const std::string forty(40, 'F');
  const std::string huge(20000, 'T');  // longer than the line capacity: the fields behind stay right
  const std::string bytes =
      PacketBuilder()
          .message(PackedMessage().from(forty, 1, 1).to(huge, 1, 2).subj(std::string(80, 'S')).line("body"))
          .message(PackedMessage().from("Second", 1, 1))
          .terminator()
          .bytes();
  ASSERT_EQ(read(bytes), toolkit::kOk);
  ASSERT_EQ(s().messageCount(), 2u);
  EXPECT_EQ(msg(0).fromName, std::string(36, 'F'));
  EXPECT_EQ(msg(0).toName, std::string(36, 'T'));
  EXPECT_EQ(msg(0).subject, std::string(72, 'S'));
  EXPECT_EQ(msg(0).size, 5);
  EXPECT_EQ(msg(1).fromName, "Second");
  EXPECT_TRUE(errors.empty());

  // A CR inside a name is dropped, the name is read whole.
  ASSERT_EQ(read(PacketBuilder().message(PackedMessage().from("Two\rParts", 1, 1)).terminator().bytes()),
            toolkit::kOk);
  EXPECT_EQ(msg(0).fromName, "TwoParts");
}

TEST_F(PacketReaderTest, PreviewLines) {
  const std::string longLine(300, 'L');
  PackedMessage m;
  m.echo("AREA.TAG").kludge("MSGID: 2:5020/1 1234").line("").line("   ").line("> quoted").line(longLine);
  m.line("AREA:not a tag").line("three").line("four").line("five").line("six");
  ASSERT_EQ(read(PacketBuilder().message(m).terminator().bytes()), toolkit::kOk);
  const auto p = previews(msg(0));
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].text, "> quoted");
  EXPECT_EQ(p[0].lineClass, fido::kClassQuote);
  EXPECT_EQ(p[1].text, std::string(fido::kPreviewColumns, 'L'));
  EXPECT_EQ(p[2].text, "three");
  EXPECT_EQ(p[4].text, "five");

  ASSERT_EQ(read(PacketBuilder().message(m).terminator().bytes(), "p.pkt", {.quickView = false}),
            toolkit::kOk);
  EXPECT_TRUE(previews(msg(0)).empty());
  EXPECT_EQ(msg(0).area, "AREA.TAG");  // the parse does not depend on the quick view
}

TEST_F(PacketReaderTest, TearAndOriginPreviewClassesFollowTheLinesBehind) {
  PackedMessage m;
  m.echo("E").line("text").line("--- tosser").line(" * Origin: home (2:5020/1)").line("SEEN-BY: 5020/1");
  ASSERT_EQ(read(PacketBuilder()
                     .message(m)
                     .message(PackedMessage().line("x").line("---").line("more"))
                     .terminator()
                     .bytes()),
            toolkit::kOk);
  const auto p = previews(msg(0));
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].lineClass, fido::kClassText);
  EXPECT_EQ(p[1].lineClass, fido::kClassTearOrigin);
  EXPECT_EQ(p[2].lineClass, fido::kClassTearOrigin);
  EXPECT_EQ(p[3].lineClass, fido::kClassSeenBy);
  // With the viewer's kludges hidden the SEEN-BY line is passed over like a control line.
  const auto hidden = fido::previewLines(s(), msg(0), true);
  ASSERT_EQ(hidden.size(), 3u);
  EXPECT_EQ(hidden[2].lineClass, fido::kClassTearOrigin);
  EXPECT_EQ(msg(0).orig, (toolkit::FidoAddress{2, 5020, 1, 0, ""}));
  ASSERT_EQ(previews(msg(1)).size(), 2u);  // "---" followed by "more", its last line, is ordinary text
  EXPECT_EQ(previews(msg(1))[0].text, "---");
  EXPECT_EQ(previews(msg(1))[0].lineClass, fido::kClassText);
}

// The quick view reads a text in growing pieces: lines that cross a piece's end, a tear line
// whose class waits for the lines behind it there, a line longer than the reader's capacity, and
// the NUL that ends the text before the next message.
TEST_F(PacketReaderTest, PreviewLinesFarIntoTheTextAcrossTheReadPieces) {
  struct Case {
    std::size_t filler;  // bytes of control lines before the first preview line
    std::size_t longLine;
  };
  std::vector<Case> cases;
  for (std::size_t f = 3990; f <= 4100; ++f) cases.push_back({f, 0});
  for (std::size_t f : {32700u, 32760u, 40000u}) cases.push_back({f, 0});
  cases.push_back({10, 20000});
  cases.push_back({4000, 9000});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filler " << c.filler << " long line " << c.longLine);
    PackedMessage m;
    m.echo("E");
    for (std::size_t left = c.filler; left > 0;) {
      const std::size_t n = std::min<std::size_t>(left, 70);
      m.kludge(std::string(n - 1, 'k'));  // the kludge, its SOH and its CR
      left -= std::min(left, n + 1);
    }
    if (c.longLine) m.line(std::string(c.longLine, 'L'));
    m.line("one").line("two").line("three").line("--- tear").line(" * Origin: home (2:5020/1)");
    m.line("SEEN-BY: 5020/1");
    ASSERT_EQ(
        read(PacketBuilder().message(m).message(PackedMessage().line("x").line("next")).terminator().bytes()),
        toolkit::kOk);
    // A line longer than the reader's capacity comes in pieces, a preview line each.
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < c.longLine; k += fido::kLineCapacity)
      expected.push_back(std::string(fido::kPreviewColumns, 'L'));
    for (const char* text : {"one", "two", "three", "--- tear", " * Origin: home (2:5020/1)"})
      expected.push_back(text);
    expected.resize(fido::kMaxPreviewLines);
    const auto p = previews(msg(0));
    std::vector<std::string> texts;
    for (const auto& line : p) texts.push_back(line.text);
    EXPECT_EQ(texts, expected);
    // The origin and the seen-by line behind decide the tear line's class.
    if (c.longLine == 0) {
      ASSERT_EQ(p.size(), 5u);
      EXPECT_EQ(p[3].lineClass, fido::kClassTearOrigin);
      EXPECT_EQ(p[4].lineClass, fido::kClassTearOrigin);
    }
    const auto next = previews(msg(1));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].text, "next");
  }
}

// The reader keeps the file order: a sort is the caller's (with sorting off the program makes none,
// tests/select/sort_test.cpp).
TEST_F(PacketReaderTest, WithoutSortingTheFileOrderStays) {
  ASSERT_EQ(read(PacketBuilder()
                     .message(PackedMessage().from("Zed", 1, 1))
                     .message(PackedMessage().from("Abe", 1, 1))
                     .terminator()
                     .bytes()),
            toolkit::kOk);
  EXPECT_TRUE(s().originalOrder.empty());
  EXPECT_EQ(msg(0).fromName, "Zed");
  EXPECT_EQ(msg(1).fromName, "Abe");
}

TEST_F(PacketReaderTest, ReadOnlyWhenWritingIsRefused) {
  const std::string bytes = PacketBuilder().message(PackedMessage()).terminator().bytes();
  path = dir.write("ro.pkt", bytes);
  toolkit::fileFaults().failOpenAt = 1;  // the open for writing fails
  ASSERT_EQ(fido::readPacket(path), toolkit::kOk);
  EXPECT_TRUE(s().readOnly);
  EXPECT_EQ(s().messageCount(), 1u);
  toolkit::resetFileFaults();
  ASSERT_EQ(fido::readPacket(path), toolkit::kOk);
  EXPECT_FALSE(s().readOnly);
}

TEST_F(PacketReaderTest, ReadOnlyWhileAnotherProgramHoldsTheLock) {
  path = dir.write("locked.pkt", PacketBuilder().message(PackedMessage()).terminator().bytes());
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool locked = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
    char c = locked ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(fido::readPacket(path), toolkit::kOk);
  EXPECT_TRUE(s().readOnly);
  EXPECT_EQ(s().messageCount(), 1u);
  (void)!write(release[1], &c, 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// Whether another process can take the write lock on path now (a child tries, as another running
// program would before it writes).
bool anotherProgramCanLock(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
  }
  int status = -1;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A reader that only reads (--list, --export: the streamed read, or a read with SourceAccess::Read)
// holds no lock while it reads; a view's read holds the write lock as before.
TEST_F(PacketReaderTest, ReaderThatOnlyReadsHoldsNoLock) {
  path = dir.write("shared.pkt", PacketBuilder().message(PackedMessage()).terminator().bytes());
  int seen = 0;
  bool lockable = false;
  ASSERT_EQ(fido::readPacket(path,
                             [&](const fido::MessageEntry&, std::optional<std::string_view>) {
                               ++seen;
                               lockable = anotherProgramCanLock(path);
                             }),
            toolkit::kOk);
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(lockable);
  EXPECT_TRUE(s().readOnly);

  ASSERT_EQ(fido::readPacket(path, {false, false, fido::SourceAccess::Read}), toolkit::kOk);
  EXPECT_EQ(s().messageCount(), 1u);
  EXPECT_TRUE(anotherProgramCanLock(path));

  ASSERT_EQ(fido::readPacket(path), toolkit::kOk);
  EXPECT_FALSE(s().readOnly);
  EXPECT_FALSE(anotherProgramCanLock(path));
  fido::closeSource();
}

// A packet of messages, one per CHRS table that is built from iconv (and CODEPAGE on its own):
// each sender name, read from the packet, decodes with its message's table.
TEST_F(PacketReaderTest, EveryNewCharsetTableDecodesTheNamesOfItsMessages) {
  struct Case {
    const char* kludge;
    const char* name;  // bytes in that charset
    const char* shown;
  };
  const Case cases[] = {
      {"CHRS: CP850 2", "Jos\x82", "José"},
      {"CHRS: CP852 2", "Jo\xA5", "Joą"},
      {"CHRS: CP862 2", "\x80\x81", "אב"},
      {"CHRS: CP865 2", "S\x9Bren", "Søren"},
      {"CHRS: CP1250 2", "\x8A" "ebek", "Šebek"},
      {"CHRS: CP1251 2", "\xC8\xE2\xE0\xED", "Иван"},
      {"CHRS: CP1252 2", "\x80uro", "€uro"},
      {"CHRS: LATIN-2 2", "\xA9" "ebek", "Šebek"},
      {"CHRS: ISO-8859-2 2", "\xA9" "ebek", "Šebek"},
      {"CHRS: LATIN-9 2", "\xA4uro", "€uro"},
      {"CHRS: ISO-8859-15 2", "\xA4uro", "€uro"},
      {"CHRS: KOI8-U 2", "\xBD\xC1\xCE\xCF\xCB", "Ґанок"},
      {"CHRS: CP848 2", "\xF2\xA0\xAD\xAE\xAA", "Ґанок"},
      {"CHRS: MAC 2", "Ren\x8E", "René"},
      {"CODEPAGE: 866", "\x88\xA2\xA0\xAD", "Иван"},
  };
  PacketBuilder packet;
  for (const Case& c : cases) packet.message(PackedMessage().from(c.name, 5020, 1).kludge(c.kludge).line("x"));
  ASSERT_EQ(read(packet.terminator().bytes()), toolkit::kOk);
  ASSERT_EQ(s().messageCount(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& e = *s().messageList[i];
    EXPECT_EQ(toolkit::decodeToUtf8(e.fromName, e.charset), cases[i].shown) << cases[i].kludge;
  }
}

}  // namespace

namespace {

// What a reader takes from a message, for comparing two readers.
struct Taken {
  std::string fromName, toName, subject, area;
  bool hasArea;
  toolkit::FidoAddress orig, dest;
  toolkit::CharsetId charset;
  std::int32_t size;
  std::int64_t textOffset;
  bool operator==(const Taken&) const = default;
};

Taken taken(const fido::MessageEntry& e) {
  return {e.fromName.str(), e.toName.str(), e.subject.str(), e.area.str(), e.hasArea,
          e.orig,           e.dest,         e.charset,       e.size,       e.textOffset};
}

}  // namespace

// The streamed read (--list, --export) goes through a text the line reader holds whole in memory and
// looks only at the lines the control parser wants; the loaded read goes line by line. Both take the
// same fields from every kind of text: kludges before and behind an origin line, SOH inside a line,
// CR LF line ends, kludges on line 0, header fields with CRs in them, texts with lines in pieces, a
// text longer than the reader's block and the last text cut by the end of the file.
TEST_F(PacketReaderTest, StreamedReadTakesWhatTheLoadedReadTakes) {
  const std::string longLine(8191, 'x');  // the line capacity: what follows is the next piece
  const std::vector<PackedMessage> messages = {
      PackedMessage()
          .echo("AREA.ONE")
          .kludge("MSGID: 2:5020/7.3@fidonet 1234abcd")
          .kludge("CHRS: CP866 2")
          .line("Hi")
          .line(" * Origin: somewhere (2:5020/9)"),
      // The origin line counts while no MSGID came before it; a MSGID without an address leaves it.
      PackedMessage().line("text").line(" * Origin: first (1:2/3.4)").kludge("MSGID: nothing 1234"),
      PackedMessage().line("text").kludge("MSGID: nothing 1234").line(" * Origin: later (1:2/3.4)"),
      PackedMessage()
          .kludge("INTL 3:40/50 4:60/70")
          .line(" * Origin: x (1:2/3)")
          .kludge("FMPT 8")
          .kludge("TOPT 9"),
      // SOH inside a line is no kludge; CR LF line ends; a lone LF ends a line too.
      PackedMessage()
          .line("see \x01"
                "CHRS: LATIN-1 2 here")
          .line("\n\x01"
                "CHRS: CP850 2")
          .line("\n\n\x01"
                "FMPT 5"),
      PackedMessage()
          .line("\x01"
                "CODEPAGE: 866")
          .line("AREA:NOT.ON.LINE.ZERO"),
      PackedMessage()
          .line("\nAREA:BEHIND.LF")
          .line("\x01"
                "TOPT 3"),
      PackedMessage().line("   ").line(" * Origin: (1042)").line(" * Origin: good (5:6/7)"),
      PackedMessage().from("Sen\rder", 1, 2).to("\rTo\r", 3, 4).subj(std::string(80, 's')).line("x"),
      // Lines over the line capacity come in pieces; a piece may start with SOH.
      PackedMessage()
          .line(longLine + "\x01"
                           "FMPT 6")
          .kludge("TOPT 7"),
      // Texts of the line capacity and one byte more, each with a kludge at its end.
      PackedMessage().line(std::string(8182, 'y')).kludge("FMPT 2"),
      PackedMessage().line(std::string(8183, 'y')).kludge("FMPT 2"),
      PackedMessage().line("empty text follows"),
      PackedMessage(),
  };
  PacketBuilder builder;
  for (const PackedMessage& m : messages) builder.message(m);
  // Enough texts for several of the reader's blocks, so some start in one block and end in the next.
  for (int i = 0; i < 300; ++i)
    builder.message(
        PackedMessage().kludge("MSGID: 2:5020/" + std::to_string(i) + " 1").line(std::string(1000 + i, 'z')));
  const std::string whole = builder.terminator().bytes();
  const std::string cut = builder.message(PackedMessage().kludge("FMPT 1").line("cut").noNul()).bytes();
  for (const std::string& bytes : {whole, cut}) {
    path = dir.write("same.pkt", bytes);
    ASSERT_EQ(fido::readPacket(path, {true}), toolkit::kOk);
    std::vector<Taken> loaded;
    for (const auto& e : s().messageList) loaded.push_back(taken(*e));
    std::vector<Taken> streamed;
    ASSERT_EQ(fido::readPacket(path, [&](const fido::MessageEntry& e,
                                         std::optional<std::string_view>) { streamed.push_back(taken(e)); }),
              toolkit::kOk);
    ASSERT_EQ(streamed.size(), loaded.size());
    for (size_t i = 0; i < loaded.size(); ++i) EXPECT_TRUE(streamed[i] == loaded[i]) << "message " << i;
  }
  // A few of them by hand, so that both readers cannot be wrong alike.
  ASSERT_EQ(fido::readPacket(path, {false}), toolkit::kOk);
  EXPECT_EQ(msg(0).orig, (toolkit::FidoAddress{2, 5020, 7, 3, "fidonet"}));
  EXPECT_EQ(msg(0).area, "AREA.ONE");
  EXPECT_EQ(msg(1).orig, (toolkit::FidoAddress{1, 2, 3, 4, ""}));
  EXPECT_EQ(msg(2).orig, (toolkit::FidoAddress{0, 5020, 1, 0, ""}));
  EXPECT_EQ(msg(3).orig, (toolkit::FidoAddress{4, 5020, 1, 8, ""}));
  EXPECT_EQ(msg(3).dest, (toolkit::FidoAddress{3, 5020, 2, 9, ""}));
  EXPECT_EQ(msg(4).orig.point, 5);  // behind CR LF and LF: a control line
  EXPECT_EQ(toolkit::charsetName(msg(4).charset), "CP850");
  EXPECT_FALSE(msg(6).hasArea);  // the text's first line is the empty one its LF ends
  EXPECT_EQ(msg(7).orig, (toolkit::FidoAddress{5, 6, 7, 0, ""}));
  EXPECT_EQ(msg(8).fromName, "Sender");
  EXPECT_EQ(msg(8).toName, "To");
  EXPECT_EQ(msg(9).orig.point, 6);
  EXPECT_EQ(msg(9).dest.point, 7);
  EXPECT_EQ(msg(10).orig.point, 2);
  EXPECT_EQ(msg(11).orig.point, 2);
}
