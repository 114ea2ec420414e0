// JAM message bases: reading, the text with its subfields, the damage found, the salvage and the
// repair, on bases made here by a small writer; and bases that crashmail tossed corpus packets into.
#include "fido/jam.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "fido/jam_write.h"
#include "fido/listing.h"
#include "fido/readers.h"
#include "fido/store.h"
#include "fido/writers.h"
#include "fido_fixture.h"
#include "writer_fixture.h"
#include "toolkit/charset.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/files.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace {

namespace jam = fido::jam;
using fidotest::ReaderTest;

void put32(std::string& s, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void append32(std::string& s, std::uint32_t v) {
  s.append(4, '\0');
  put32(s, s.size() - 4, v);
}

// One message for the writer.
struct JamMessage {
  std::vector<std::pair<std::uint16_t, std::string>> fields;
  std::string text;
  std::uint32_t attribute = jam::kLocal;
  std::uint32_t date = 1700000000;  // 14 Nov 23  22:13:20
  JamMessage& field(std::uint16_t id, std::string data) {
    fields.emplace_back(id, std::move(data));
    return *this;
  }
};

// The four files of a base as bytes, written the way the format describes.
struct JamFiles {
  std::string jhr, jdt, jdx;
  std::vector<std::size_t> headerAt;  // offset of each message's header
  void write(const testsupport::TempDir& dir, const std::string& name, bool index = true) const {
    dir.write(name + ".jhr", jhr);
    dir.write(name + ".jdt", jdt);
    if (index) dir.write(name + ".jdx", jdx);
    dir.write(name + ".jlr", "");
  }
};

JamFiles makeBase(const std::vector<JamMessage>& messages) {
  JamFiles f;
  f.jhr.assign(jam::kBaseHeaderSize, '\0');
  f.jhr.replace(0, 4, std::string("JAM\0", 4));
  put32(f.jhr, 4, 1600000000);
  std::uint32_t active = 0, number = 1;
  for (const JamMessage& m : messages) {
    std::string sub;
    std::string receiver;
    for (const auto& [id, data] : m.fields) {
      sub += static_cast<char>(id & 0xFF);
      sub += static_cast<char>(id >> 8);
      sub.append(2, '\0');
      append32(sub, static_cast<std::uint32_t>(data.size()));
      sub += data;
      if (id == jam::kReceiverName) receiver = data;
    }
    jam::FixedHeader h;
    h.subfieldLen = static_cast<std::uint32_t>(sub.size());
    h.dateWritten = m.date;
    h.messageNumber = number++;
    h.attribute = m.attribute;
    h.offset = static_cast<std::uint32_t>(f.jdt.size());
    h.txtLen = static_cast<std::uint32_t>(m.text.size());
    std::uint8_t fixed[jam::kFixedHeaderSize];
    jam::encodeFixedHeader(h, fixed);
    f.headerAt.push_back(f.jhr.size());
    const bool deleted = (m.attribute & jam::kDeleted) != 0;
    append32(f.jdx, deleted ? jam::kNoIndex : jam::lowerCrc32(receiver));
    append32(f.jdx, deleted ? jam::kNoIndex : static_cast<std::uint32_t>(f.jhr.size()));
    f.jhr.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
    f.jhr += sub;
    f.jdt += m.text;
    if (!deleted) ++active;
  }
  put32(f.jhr, 12, active);
  put32(f.jhr, 20, 1);
  return f;
}

JamMessage simple(const std::string& from, const std::string& to, const std::string& subject,
                  const std::string& text = "") {
  JamMessage m;
  m.field(jam::kSenderName, from)
      .field(jam::kReceiverName, to)
      .field(jam::kSubject, subject)
      .field(jam::kOAddress, "2:5020/1")
      .field(jam::kDAddress, "2:5020/2.3");
  m.text = text;
  return m;
}

class JamTest : public ReaderTest {
 protected:
  std::string list(const std::string& path, int& rc, bool salvage = false) {
    fido::ListOptions options;
    options.salvage = salvage;
    const fidotest::Listed listed = fidotest::capture([&](std::FILE* out, std::FILE* errStream) {
      return fido::listFiles({path}, out, errStream, options);
    });
    rc = listed.rc;
    err = listed.err;
    return listed.out;
  }
  std::string err;
  // The readers' texts are not the fixture's errors here.
  toolkit::CollectingReporter unchecked;
  const toolkit::ReportTo uncheckedTo{unchecked};
};

TEST_F(JamTest, ListsTheMessagesNotDeletedWithTheirFields) {
  JamMessage first = simple("Ann", "Bob", "Greetings");
  first.attribute = jam::kPrivate | jam::kLocal | jam::kTypeNet | jam::kLocked;
  JamMessage gone = simple("Old", "Gone", "deleted");
  gone.attribute = jam::kDeleted;
  JamMessage third = JamMessage().field(jam::kSenderName, "Cy").field(jam::kSubject, "S").field(jam::kOAddress, "1:2/3");
  third.text = "abc";
  third.date = 0;
  makeBase({first, gone, third}).write(dir, "area");
  int rc = -1;
  EXPECT_EQ(list(dir.path() + "/area", rc),
            "1\tAnn\t2:5020/1\tBob\t2:5020/2.3\tarea\tGreetings\t14 Nov 23  22:13:20\t0\tPvt Loc Net Locked\n"
            "2\tCy\t1:2/3\t\t0:0/0\tarea\tS\t01 Jan 70  00:00:00\t3\tLoc\n");
  EXPECT_EQ(rc, fido::kListWhole) << err;
  EXPECT_EQ(err, "");
}

TEST_F(JamTest, AnyOfTheFourFilesOrTheNameOpensTheBase) {
  makeBase({simple("Ann", "Bob", "x")}).write(dir, "b");
  for (const char* name : {"b", "b.jhr", "b.jdt", "b.jdx", "b.jlr"}) {
    int rc = -1;
    EXPECT_EQ(list(dir.path() + "/" + name, rc).substr(0, 5), "1\tAnn") << name;
    EXPECT_EQ(rc, fido::kListWhole) << name;
    int type = -1;
    EXPECT_EQ(toolkit::FGETFILETYPE(dir.path() + "/" + name, type), 0);
    EXPECT_EQ(type, toolkit::kTypeJam) << name;
  }
}

TEST_F(JamTest, MissingFiles) {
  // No index and no last-read file: read all the same, said in the notes.
  makeBase({simple("Ann", "Bob", "x")}).write(dir, "n", false);
  std::filesystem::remove(dir.path() + "/n.jlr");
  jam::Base base;
  ASSERT_EQ(jam::openBase(dir.path() + "/n.jhr", base), 0);
  EXPECT_EQ(base.notes, (std::vector<std::string>{"no index file n.jdx", "no last-read file n.jlr"}));
  int rc = -1;
  EXPECT_EQ(list(dir.path() + "/n", rc).substr(0, 5), "1\tAnn");
  EXPECT_EQ(rc, fido::kListWhole);
  // Without its texts or headers it is an error with the cause.
  std::filesystem::remove(dir.path() + "/n.jdt");
  EXPECT_EQ(list(dir.path() + "/n.jhr", rc), "");
  EXPECT_EQ(rc, fido::kListFailed);
  EXPECT_NE(err.find("Can't open file '" + dir.path() + "/n.jdt'"), std::string::npos) << err;
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;
  makeBase({simple("Ann", "Bob", "x")}).write(dir, "h");
  std::filesystem::remove(dir.path() + "/h.jhr");
  EXPECT_EQ(list(dir.path() + "/h.jdt", rc), "");
  EXPECT_EQ(rc, fido::kListFailed);
  EXPECT_NE(err.find("Can't open file '" + dir.path() + "/h.jhr'"), std::string::npos) << err;
}

TEST_F(JamTest, TheTextCarriesTheSubfieldsInPacketOrder) {
  JamMessage m = simple("Ann", "Bob", "x");
  m.field(jam::kSeenBy2D, "5020/1 2")
      .field(jam::kFtsKludge, "CHRS: CP866 2")
      .field(jam::kPath2D, "5020/1")
      .field(jam::kPid, "Tool 1")
      .field(jam::kFtsKludge, "Via 2:5020/1 @20240101")
      .field(jam::kReplyId, "2:5020/2 1")
      .field(jam::kMsgId, "2:5020/1 abc")
      .field(jam::kTzUtcInfo, "0300");
  m.text = "Line \x8f\r\r---\r * Origin: here (2:5020/1)";
  makeBase({m}).write(dir, "t");
  jam::Base base;
  ASSERT_EQ(jam::openBase(dir.path() + "/t", base), 0);
  jam::Scan scan;
  ASSERT_EQ(jam::scanBase(base, scan), 0);
  ASSERT_EQ(scan.messages.size(), 1u);
  std::string text;
  ASSERT_TRUE(jam::messageText(base, scan.messages[0], text));
  EXPECT_EQ(text,
            "\x01MSGID: 2:5020/1 abc\r\x01REPLY: 2:5020/2 1\r\x01PID: Tool 1\r\x01" "CHRS: CP866 2\r"
            "\x01TZUTC: 0300\rLine \x8f\r\r---\r * Origin: here (2:5020/1)\r"
            "SEEN-BY: 5020/1 2\r\x01PATH: 5020/1\r\x01Via 2:5020/1 @20240101\r");
  fido::MessageListState list;
  jam::addEntries(list, base, scan);
  ASSERT_EQ(list.messageList.size(), 1u);
  EXPECT_EQ(list.messageList[0]->charset, toolkit::kCharsetCp866);
}

TEST_F(JamTest, TheScreenReadsABaseThroughAPacketOfItsMessages) {
  JamMessage m = simple(std::string(50, 'S'), "Bob", "Subject", std::string("Body\0line\r\0", 11));
  m.field(jam::kMsgId, "2:5020/1.7 abc").field(jam::kFtsKludge, "CHRS: CP866 2");
  JamMessage gone = simple("Old", "Gone", "deleted");
  gone.attribute = jam::kDeleted;
  makeBase({gone, m}).write(dir, "v");
  fido::MessageListState base;
  jam::OpenBase open;
  ASSERT_EQ(jam::readBase(base, dir.path() + "/v", open, false), 0);
  ASSERT_EQ(base.messageList.size(), 1u);
  {
    toolkit::File out = toolkit::File::open(dir.path() + "/view.pkt", toolkit::OpenMode::Create);
    ASSERT_TRUE(jam::writeViewPacket(open, base, out));
    ASSERT_TRUE(out.close());
  }
  fido::MessageListState viewed;
  ASSERT_EQ(fido::readPacket(viewed, dir.path() + "/view.pkt"), 0);
  EXPECT_FALSE(viewed.packetDamaged);
  ASSERT_EQ(viewed.messageList.size(), 1u);
  jam::takeBaseFields(viewed, base);
  const fido::MessageEntry& e = *viewed.messageList[0];
  EXPECT_EQ(e.fromName.view(), std::string(50, 'S'));  // longer than a packed message holds
  EXPECT_EQ(toolkit::FIDOADDR2STR(e.dest), "2:5020/2.3");
  EXPECT_EQ(e.area.view(), "v");
  EXPECT_EQ(e.charset, toolkit::kCharsetCp866);
  std::string text(static_cast<size_t>(e.size), '\0');
  text.resize(viewed.sourceFile.readAt(e.textOffset, text.data(), text.size()));
  // The NUL inside the text is a blank, the trailing one is gone.
  EXPECT_EQ(text, "AREA:v\r\x01MSGID: 2:5020/1.7 abc\r\x01" "CHRS: CP866 2\rBody line\r");
  // A base is never written over by the packet and text writers (messages go in through its own).
  std::string errors;
  std::optional<fidotest::ReportedText> reported(std::in_place, errors);
  EXPECT_TRUE(fido::refuseSourceTarget(viewed, dir.path() + "/v.jdt", ""));
  EXPECT_TRUE(fido::refuseSourceTarget(viewed, dir.path() + "/v", ""));
  EXPECT_FALSE(fido::refuseSourceTarget(viewed, dir.path() + "/other.pkt", ""));
  reported.reset();
  EXPECT_NE(errors.find("it is a file of a JAM base"), std::string::npos) << errors;
}

// The hex view of a message shown from a base: its header record as the .jhr holds it, at its
// offset there, then its text as the .jdt holds it (not the packet the screen reads it through).
TEST_F(JamTest, TheHexViewShowsTheBasesOwnBytes) {
  JamMessage gone = simple("Old", "Gone", "deleted", "old text");
  gone.attribute = jam::kDeleted;
  const JamMessage first = simple("Ann", "Bob", "one", "First\rtext\r");
  const JamMessage second = simple("Cid", "Dan", "two", std::string("Sec\0ond\r", 8));
  const JamFiles f = makeBase({gone, first, second});
  f.write(dir, "h");
  fido::MessageListState viewed;
  int error = 0;
  const auto store = fido::storeFor(dir.path() + "/h.jhr", error);
  ASSERT_TRUE(store);
  fido::ReadOptions read;
  read.scratchDir = dir.path();
  ASSERT_EQ(store->load(viewed, dir.path() + "/h.jhr", read), 0);
  ASSERT_EQ(viewed.messageList.size(), 2u);
  // Listed in reverse, so that a list's order does not pick the header.
  std::reverse(viewed.messageList.begin(), viewed.messageList.end());
  const std::size_t textAt[] = {gone.text.size() + first.text.size(), gone.text.size()};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::size_t at = f.headerAt[2 - i];
    const std::size_t end = i == 0 ? f.jhr.size() : f.headerAt[2];
    const std::string& text = i == 0 ? second.text : first.text;
    std::int64_t start = -1;
    std::string bytes;
    ASSERT_EQ(fido::readMessageBytes(viewed, *viewed.messageList[i], start, bytes), 0);
    EXPECT_EQ(start, static_cast<std::int64_t>(at));
    EXPECT_EQ(bytes.substr(0, 4), std::string("JAM\0", 4));
    EXPECT_EQ(bytes, f.jhr.substr(at, end - at) + f.jdt.substr(textAt[i], text.size()));
  }
  (void)fido::closeSource(viewed);
}

// A damage made in good files, what the reader says of it, what the salvage adds and what the
// repair leaves.
struct DamageCase {
  const char* name;
  std::function<void(JamFiles&)> damage;
  bool index;              // the .jdx is written
  const char* said;        // part of the error text
  std::size_t listed;      // messages listed without the salvage
  std::size_t salvaged;    // and with it (salvaged@ lines)
  std::size_t afterRepair; // messages listed after --repair
};

TEST_F(JamTest, DamageIsFoundSalvagedAndRepaired) {
  const std::vector<DamageCase> cases = {
      {"broken signature, index", [](JamFiles& f) { f.jhr[f.headerAt[1]] = 'X'; }, true,
       "index entry of message 2 points to 0x", 2, 0, 2},
      {"broken signature, no index", [](JamFiles& f) { f.jhr[f.headerAt[1]] = 'X'; }, false,
       "no header signature \"JAM\" where a header should start, offset: 0x", 1, 1, 2},
      {"subfield past its header",
       [](JamFiles& f) { put32(f.jhr, f.headerAt[0] + jam::kFixedHeaderSize + 4, 1000); }, true,
       "a subfield runs past the end of its header", 3, 0, 3},
      {"text beyond the .jdt", [](JamFiles& f) { put32(f.jhr, f.headerAt[2] + 60, 5000); }, true,
       "lies beyond the end of d.jdt", 3, 0, 3},
      {"index points nowhere", [](JamFiles& f) { put32(f.jdx, 12, 99999); }, true,
       "index entry of message 2 points to 0x0001869F, where no header is", 3, 0, 3},
      {"index misses a message", [](JamFiles& f) { f.jdx.resize(16); }, true, "message 3 is not in the index",
       3, 0, 3},
      {"wrong active count", [](JamFiles& f) { put32(f.jhr, 12, 7); }, true,
       "the base header counts 7 active messages, the headers 3", 3, 0, 3},
      {"headers cut short", [](JamFiles& f) { f.jhr.resize(f.headerAt[2] + 30); }, false,
       "a message header is cut short by the end of the file", 2, 0, 2},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path() + "/case");
    std::filesystem::create_directory(dir.path() + "/case");
    JamFiles f = makeBase({simple("A1", "B1", "one", "Text one\r"), simple("A2", "B2", "two", "Text two\r"),
                           simple("A3", "B3", "three", "Text three\r")});
    c.damage(f);
    const std::string base = dir.path() + "/case/d";
    dir.write("case/d.jhr", f.jhr);
    dir.write("case/d.jdt", f.jdt);
    if (c.index) dir.write("case/d.jdx", f.jdx);
    int rc = -1;
    const std::string plain = list(base, rc);
    EXPECT_EQ(rc, fido::kListPartial);
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    const auto lines = [](const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); };
    EXPECT_EQ(lines(plain), c.listed) << plain;
    const std::string salvaged = list(base, rc, true);
    std::size_t found = 0;
    for (std::size_t at = 0; (at = salvaged.find("salvaged@0x", at)) != std::string::npos; ++at) ++found;
    EXPECT_EQ(lines(salvaged), c.listed + c.salvaged) << salvaged;
    EXPECT_EQ(found, c.salvaged);

    const std::string before = f.jhr;
    jam::RepairReport report;
    ASSERT_EQ(jam::repairBase(base, report), 0);
    EXPECT_FALSE(report.mended.empty());
    EXPECT_EQ(report.messages, c.afterRepair);
    std::string kept;
    ASSERT_TRUE(toolkit::readWholeFile(base + ".jhr.bak", kept));
    EXPECT_EQ(kept, before);
    const std::string repaired = list(base, rc);
    EXPECT_EQ(rc, fido::kListWhole) << err;
    EXPECT_EQ(lines(repaired), c.afterRepair) << repaired;
    jam::RepairReport again;
    ASSERT_EQ(jam::repairBase(base, again), 0);
    EXPECT_TRUE(again.mended.empty());
  }
}

TEST_F(JamTest, TheFilesKeptByARepairAreOnePair) {
  JamFiles f = makeBase({simple("A1", "B1", "one", "Text one\r"), simple("A2", "B2", "two", "Text two\r")});
  const std::string base = dir.path() + "/p";
  dir.write("p.jhr", f.jhr);
  dir.write("p.jdt", f.jdt);
  put32(f.jdx, 4, 99999);  // message 1's header offset points nowhere
  dir.write("p.jdx", f.jdx);
  jam::RepairReport first;
  ASSERT_EQ(jam::repairBase(base, first), 0);
  ASSERT_TRUE(toolkit::fileExists(base + ".jdx.bak"));
  // Repaired again without its index: the first repair's .jdx.bak does not stay beside the new
  // .jhr.bak.
  std::filesystem::remove(base + ".jdx");
  jam::RepairReport second;
  ASSERT_EQ(jam::repairBase(base, second), 0);
  EXPECT_TRUE(toolkit::fileExists(base + ".jhr.bak"));
  EXPECT_FALSE(toolkit::fileExists(base + ".jdx.bak"));
  EXPECT_TRUE(toolkit::fileExists(base + ".jdx"));
}

// What a reading hands on of each message, and what it reports.
struct Reading {
  std::vector<std::string> messages;  // fields and text of each, in order
  std::vector<std::string> errors;
  bool damaged = false;
  bool operator==(const Reading&) const = default;
};

std::string describe(const fido::MessageEntry& e, const std::string& text) {
  return toolkit::format("%d|%s|%s|%s|%s|%s|%d|%u|%s", e.messageNumber, e.fromName.c_str(), e.toName.c_str(),
                         e.subject.c_str(), e.dateTime.c_str(), toolkit::FIDOADDR2STR(e.orig).c_str(), e.size,
                         e.extraAttributes, text.c_str());
}

// readBase and the stream read the .jhr in blocks instead of whole: they must list what the
// whole reading lists, in its order, and report the same damage, whatever is wrong with the base.
TEST_F(JamTest, TheStreamHandsOnWhatTheWholeReadingLists) {
  std::vector<JamMessage> messages;
  for (int i = 0; i < 3000; ++i)  // more headers than one block holds
    messages.push_back(simple(toolkit::format("From %d", i), "To", toolkit::format("Subject %d", i),
                              toolkit::format("Text %d\r", i)));
  messages[5].attribute |= jam::kDeleted;
  messages[2000].fields[2].second.assign(300000, 's');  // a header larger than a block
  const auto numberAt = [](JamFiles& f, size_t i, std::uint32_t n) { put32(f.jhr, f.headerAt[i] + 48, n); };
  const std::vector<std::pair<const char*, std::function<void(JamFiles&)>>> cases = {
      {"whole", [](JamFiles&) {}},
      {"broken signature", [](JamFiles& f) { f.jhr[f.headerAt[1500]] = 'X'; }},
      {"headers cut short", [](JamFiles& f) { f.jhr.resize(f.headerAt[2999] + 30); }},
      {"index points beyond the file", [](JamFiles& f) { put32(f.jdx, 8 * 10 + 4, 0x7FFFFFF0); }},
      {"index points inside a header", [](JamFiles& f) { put32(f.jdx, 8 * 10 + 4, static_cast<std::uint32_t>(f.headerAt[10] + 4)); }},
      {"index misses a message numbered behind",
       [](JamFiles& f) { f.jdx.replace(8 * 100, 8, 8, '\xff'); }},
      {"index misses messages numbered ahead",
       [numberAt](JamFiles& f) {
         f.jdx.replace(8 * 100, 16, 16, '\xff');
         numberAt(f, 100, 2500);
         numberAt(f, 101, 2400);
       }},
      {"index misses a message numbered far behind",
       [numberAt](JamFiles& f) {
         f.jdx.replace(8 * 100, 8, 8, '\xff');
         numberAt(f, 100, 3);
       }},
      {"index out of order", [](JamFiles& f) { std::swap_ranges(&f.jdx[8 * 7], &f.jdx[8 * 8], &f.jdx[8 * 8]); }},
      {"index ends inside a record", [](JamFiles& f) { f.jdx += "abc"; }},
      {"wrong number in a header", [numberAt](JamFiles& f) { numberAt(f, 20, 99999); }},
      {"subfields past the file", [](JamFiles& f) { put32(f.jhr, f.headerAt[2999] + 8, 100000); }},
      {"text beyond the .jdt", [](JamFiles& f) { put32(f.jhr, f.headerAt[30] + 60, 1u << 30); }},
      {"wrong active count", [](JamFiles& f) { put32(f.jhr, 12, 7); }},
      {"index misses a message in a later run", [](JamFiles& f) { f.jdx.replace(8 * 2100, 8, 8, '\xff'); }},
  };
  const JamFiles good = makeBase(messages);
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    JamFiles f = good;
    damage(f);
    f.write(dir, "s");
    const std::string base = dir.path() + "/s";
    Reading whole, scanned, read, streamed;
    std::vector<std::string>* errors = &whole.errors;
    std::optional<fidotest::ReportedTo> reported(std::in_place,
                                                 [&errors](std::string_view e) { errors->emplace_back(e); });
    std::string text;
    // The .jhr in memory (loaded), else scanned in blocks; then listed.
    const auto scanning = [&](bool loaded, Reading& r) {
      jam::Base b;
      jam::Scan scan;
      ASSERT_EQ(jam::openBase(base, b), 0);
      if (loaded) {
        ASSERT_EQ(jam::loadHeaders(b), 0);
      }
      ASSERT_EQ(jam::scanBase(b, scan), 0);
      jam::reportDamages(scan);
      fido::MessageListState list;
      jam::addEntries(list, b, scan);
      for (const fido::MessageEntry* e : list.messageList) {
        (void)jam::messageText(b, scan.messages[static_cast<size_t>(e->textOffset)], text);
        r.messages.push_back(describe(*e, text));
      }
      r.damaged = !scan.damages.empty();
    };
    scanning(true, whole);
    errors = &scanned.errors;
    scanning(false, scanned);
    EXPECT_TRUE(scanned == whole);
    errors = &read.errors;
    fido::MessageListState list;
    jam::OpenBase open;
    ASSERT_EQ(jam::readBase(list, base, open, false), 0);
    for (const fido::MessageEntry* e : list.messageList) {
      (void)open.text(*e, text);
      read.messages.push_back(describe(*e, text));
    }
    read.damaged = open.damaged();
    errors = &streamed.errors;
    ASSERT_EQ(jam::streamBase(base,
                              [&](const jam::StreamedMessage& m) {
                                (void)m.text(text);
                                streamed.messages.push_back(describe(m.entry, text));
                                return true;
                              },
                              streamed.damaged),
              0);
    reported.reset();
    if (std::string(name) == "index misses a message numbered far behind") {
      // Found behind messages of higher numbers already handed on: it comes where it was found.
      EXPECT_EQ(streamed.errors, whole.errors);
      for (Reading* r : {&whole, &read, &streamed}) std::sort(r->messages.begin(), r->messages.end());
    }
    EXPECT_EQ(streamed.messages.size(), whole.messages.size());
    EXPECT_TRUE(streamed == whole) << (streamed.errors.empty() ? "" : streamed.errors.front());
    EXPECT_TRUE(read == whole);
    // The listing makes a healthy base's lines on worker threads, run by run, and goes on alone
    // from the first run that is not healthy: the same lines as the list readBase reads.
    const auto listing = [&](const fido::ListOptions& options) {
      return fidotest::capture([&](std::FILE* out, std::FILE* errStream) {
        return fido::listFiles({base}, out, errStream, options);
      });
    };
    fido::ListOptions inList;
    inList.sort = [] {};
    const fidotest::Listed listed = listing({}), fromList = listing(inList);
    EXPECT_EQ(listed.rc, fromList.rc);
    EXPECT_EQ(listed.err, fromList.err);
    EXPECT_EQ(listed.out, fromList.out);
    EXPECT_EQ(whole.damaged, std::string(name) != "whole");
  }
}

// Another program may cut the .jhr while it is read in blocks: the reading stops with a read
// error, and a text whose header is gone is not whole; nothing reads past the end.
TEST_F(JamTest, AHeaderFileCutWhileReadIsAReadError) {
  std::vector<JamMessage> messages;
  for (int i = 0; i < 2000; ++i) messages.push_back(simple("A", "B", toolkit::format("S %d", i), "T\r"));
  const JamFiles f = makeBase(messages);
  f.write(dir, "c");
  const std::string base = dir.path() + "/c";
  std::string errors;
  std::optional<fidotest::ReportedText> reported(std::in_place, errors);
  jam::Base b;
  ASSERT_EQ(jam::openBase(base, b), 0);
  jam::Scan scan;
  ASSERT_EQ(jam::scanBase(b, scan), 0);
  ASSERT_EQ(::truncate((base + ".jhr").c_str(), static_cast<off_t>(f.headerAt[1000])), 0);
  std::string text;
  EXPECT_TRUE(jam::messageText(b, scan.messages[10], text));
  EXPECT_FALSE(jam::messageText(b, scan.messages[1500], text));
  EXPECT_EQ(errors, "");
  // Opened before the cut, read after it.
  f.write(dir, "c");
  jam::Base again;
  ASSERT_EQ(jam::openBase(base, again), 0);
  ASSERT_EQ(::truncate((base + ".jhr").c_str(), static_cast<off_t>(f.headerAt[1000])), 0);
  jam::Scan cut;
  EXPECT_EQ(jam::scanBase(again, cut), toolkit::kReadFault);
  EXPECT_NE(errors.find("Error read file"), std::string::npos) << errors;
  reported.reset();
}

TEST_F(JamTest, DeleteMarksTheMessageAsTheFormatSays) {
  makeBase({simple("A1", "B1", "one", "1\r"), simple("A2", "B2", "two", "2\r"), simple("A3", "B3", "three", "3\r")})
      .write(dir, "d");
  const std::string jhr = dir.path() + "/d.jhr";
  std::string headers, index, texts;
  ASSERT_TRUE(toolkit::readWholeFile(jhr, headers));
  ASSERT_TRUE(toolkit::readWholeFile(dir.path() + "/d.jdx", index));
  ASSERT_TRUE(toolkit::readWholeFile(dir.path() + "/d.jdt", texts));
  std::string errors;
  std::optional<fidotest::ReportedText> reported(std::in_place, errors);
  // Refused, nothing written: the base changed since it was read, or a number has no header.
  EXPECT_EQ(jam::deleteMessages(jhr, 5, {2}), toolkit::kWriteFault);
  EXPECT_EQ(jam::deleteMessages(jhr, 0, {2, 9}), toolkit::kBadFormat);
  std::filesystem::rename(dir.path() + "/d.jdx", dir.path() + "/d.jdx.away");
  EXPECT_EQ(jam::deleteMessages(jhr, 0, {2}), toolkit::kOpenFailed);
  std::filesystem::rename(dir.path() + "/d.jdx.away", dir.path() + "/d.jdx");
  std::string now;
  ASSERT_TRUE(toolkit::readWholeFile(jhr, now));
  EXPECT_EQ(now, headers);
  ASSERT_TRUE(toolkit::readWholeFile(dir.path() + "/d.jdx", now));
  EXPECT_EQ(now, index);
  EXPECT_NE(errors.find("was changed by another program"), std::string::npos) << errors;
  EXPECT_NE(errors.find("message 9 has no header in the index"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Repair the base first: its index is missing."), std::string::npos) << errors;

  ASSERT_EQ(jam::deleteMessages(jhr, 0, {2}), 0) << errors;
  reported.reset();
  jam::Base base;
  ASSERT_EQ(jam::openBase(jhr, base), 0);
  EXPECT_EQ(base.header.activeMsgs, 2u);
  EXPECT_EQ(base.header.modCounter, 1u);
  jam::Scan scan;
  ASSERT_EQ(jam::scanBase(base, scan), 0);
  EXPECT_TRUE(scan.damages.empty()) << scan.damages[0].what;
  ASSERT_EQ(scan.messages.size(), 3u);  // the header stays, marked
  EXPECT_TRUE(scan.messages[1].deleted());
  ASSERT_TRUE(toolkit::readWholeFile(dir.path() + "/d.jdx", now));
  EXPECT_EQ(now.substr(8, 8), std::string(8, '\xFF'));
  EXPECT_EQ(now.substr(0, 8) + now.substr(16), index.substr(0, 8) + index.substr(16));
  ASSERT_TRUE(toolkit::readWholeFile(dir.path() + "/d.jdt", now));
  EXPECT_EQ(now, texts);  // no compaction
  int rc = -1;
  const std::string listed = list(dir.path() + "/d", rc);
  EXPECT_EQ(rc, fido::kListWhole);
  EXPECT_EQ(listed.find("two"), std::string::npos) << listed;
  EXPECT_NE(listed.find("three"), std::string::npos) << listed;
}

TEST_F(JamTest, RepairWaitsForNoOneAndTakesNothingFromALockedBase) {
  JamFiles f = makeBase({simple("A", "B", "x")});
  put32(f.jhr, 12, 5);
  f.write(dir, "l");
  const std::string jhr = dir.path() + "/l.jhr";
  // Another program holds JAM's lock: the first byte of the .jhr.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(jhr.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  {
    // Read, it opens, and the note says why it is read only.
    jam::Base b;
    ASSERT_EQ(jam::openBase(jhr, b), 0);
    EXPECT_TRUE(b.heldElsewhere);
    EXPECT_NE(std::find(b.notes.begin(), b.notes.end(), "open in another program"), b.notes.end());
  }
  std::string errors;
  std::optional<fidotest::ReportedText> reported(std::in_place, errors);
  jam::RepairReport report;
  EXPECT_EQ(jam::repairBase(jhr, report), toolkit::kOpenFailed);
  EXPECT_NE(errors.find("It is open in another program."), std::string::npos) << errors;
  EXPECT_FALSE(toolkit::fileExists(jhr + ".bak"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(jam::repairBase(jhr, report), 0);
  EXPECT_TRUE(toolkit::fileExists(jhr + ".bak"));
  reported.reset();
}

// A copy cut off leaves a damage a message: the screen tells a few one by one and the rest as a count.
TEST_F(JamTest, ManyDamagesAreToldAsAFewAndACount) {
  JamFiles f = makeBase({simple("A", "B", "1"), simple("C", "D", "2"), simple("E", "F", "3"), simple("G", "H", "4"),
                         simple("I", "J", "5")});
  f.jdx.resize(8);  // the others not in the index
  f.write(dir, "m");
  std::vector<std::string> told;
  toolkit::CollectingReporter collecting(told);
  fido::MessageListState read;
  jam::OpenBase open;
  {
    const toolkit::ReportTo to{collecting};
    ASSERT_EQ(jam::readBase(read, dir.path() + "/m", open, false, {}, 2), 0);
  }
  EXPECT_EQ(read.messageList.size(), 5u);
  ASSERT_GT(open.scan.damages.size(), 3u);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_NE(told[0].find("message 2 is not in the index"), std::string::npos) << told[0];
  EXPECT_NE(told[2].find(std::to_string(open.scan.damages.size() - 2) + " more damages"), std::string::npos) << told[2];
}

// A base whose files are symbolic links into another folder: the files they name are repaired,
// the links stay, and the old bytes are kept beside those files (a .bak that linked the link
// would name the new file).
TEST_F(JamTest, RepairThroughSymbolicLinksKeepsTheOldFilesAndTheLinks) {
  JamFiles f = makeBase({simple("A", "B", "x"), simple("C", "D", "y")});
  put32(f.jhr, 12, 5);
  std::filesystem::create_directory(dir.path() + "/real");
  std::filesystem::create_directory(dir.path() + "/view");
  f.write(dir, "real/b");
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"})
    std::filesystem::create_symlink(std::string("../real/b") + ext, dir.path() + "/view/b" + ext);
  jam::RepairReport report;
  ASSERT_EQ(jam::repairBase(dir.path() + "/view/b", report), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/view/b.jhr"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/view/b.jdx"));
  EXPECT_EQ(writertest::readFile(dir.path() + "/real/b.jhr.bak"), f.jhr);
  EXPECT_EQ(writertest::readFile(dir.path() + "/real/b.jdx.bak"), f.jdx);
  int rc = -1;
  (void)list(dir.path() + "/view/b.jhr", rc);
  EXPECT_EQ(rc, 0) << err;
}

bool haveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- another reader of the repaired base: jamnntpd serving it over NNTP

// A free local port (bound and given back; the server binds it a moment later).
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The articles jamnntpd serves of the group AREA of the base at jam: its GROUP answer, then the
// From and Subject lines of each article, one string.
std::string servedArticles(const std::string& dir, const std::string& jam, std::size_t articles) {
  const int port = freePort();
  std::ofstream(dir + "/nntp.allow") << "127.0.0.1 A A\n";
  std::ofstream(dir + "/nntp.groups") << "AREA A 2:5020/9999 " << jam << "\n";
  std::ofstream(dir + "/nntp.users") << "";
  const pid_t server = ::fork();
  if (server < 0) return "fork failed\n";
  if (server == 0) {
    // A group of its own: on SIGTERM the server signals its group (its connections), which must
    // not be the tests'.
    (void)::setpgid(0, 0);
    const std::string p = std::to_string(port), g = dir + "/nntp.groups", a = dir + "/nntp.allow",
                      u = dir + "/nntp.users", l = dir + "/nntp.log";
    ::execlp("jamnntpd", "jamnntpd", "-p", p.c_str(), "-g", g.c_str(), "-a", a.c_str(), "-u", u.c_str(), "-l",
             l.c_str(), "-noecholog", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  (void)::setpgid(server, server);  // also here: the kill below may come before the child's own
  std::string out;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
      ::usleep(20000);
    }
  }
  if (fd >= 0) {
    std::string pending;
    const auto line = [&]() {
      for (;;) {
        const size_t end = pending.find("\r\n");
        if (end != std::string::npos) {
          std::string l = pending.substr(0, end);
          pending.erase(0, end + 2);
          return l;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return std::string(".");
        pending.append(buffer, static_cast<size_t>(n));
      }
    };
    const auto send = [fd](const std::string& command) { (void)!::write(fd, command.data(), command.size()); };
    (void)line();  // the greeting
    send("GROUP AREA\r\n");
    out += line() + "\n";
    for (std::size_t n = 1; n <= articles; ++n) {
      send("ARTICLE " + std::to_string(n) + "\r\n");
      const std::string status = line();
      out += status.substr(0, 3) + "\n";
      if (status.rfind("220", 0) != 0) continue;
      for (std::string l = line(); l != "."; l = line())
        if (l.rfind("From: ", 0) == 0 || l.rfind("Subject: ", 0) == 0) out += l + "\n";
    }
    send("QUIT\r\n");
    ::close(fd);
  }
  ::kill(-server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return out;
}

TEST_F(JamTest, JamnntpdServesTheRepairedBaseAsTheGoodOne) {
  if (!haveProgram("jamnntpd")) GTEST_SKIP() << "jamnntpd is not installed (scripts/install-deps.sh)";
  const JamFiles good = makeBase({simple("Ann", "Bob", "one", "Text one\r"), simple("Cy", "Dee", "two", "Text two\r"),
                                  simple("Eve", "Fay", "three", "Text three\r")});
  good.write(dir, "good");
  JamFiles bad = good;
  put32(bad.jdx, 12, 77777);  // message 2's index entry points nowhere
  put32(bad.jhr, 12, 9);      // and the count is wrong
  bad.write(dir, "bad");
  // The Debian build of jamnntpd serves only the first message of a base here (crashmail's own
  // bases too): the comparison covers what it reads.
  const std::string served = servedArticles(dir.path(), dir.path() + "/good", 3);
  EXPECT_NE(served.find("Subject: one"), std::string::npos) << served;
  jam::RepairReport report;
  ASSERT_EQ(jam::repairBase(dir.path() + "/bad", report), 0);
  EXPECT_EQ(servedArticles(dir.path(), dir.path() + "/bad", 3), served);
}

TEST_F(JamTest, OtherProgramsReadABaseCopiedIntoAndDeletedFrom) {
  const bool crashmaint = haveProgram("crashmaint"), jamnntpd = haveProgram("jamnntpd");
  if (!crashmaint && !jamnntpd) GTEST_SKIP() << "crashmaint and jamnntpd are not installed (scripts/install-deps.sh)";
  testsupport::PacketBuilder packet;
  for (int i = 1; i <= 6; ++i)
    packet.message(testsupport::PackedMessage()
                       .from("Sender " + std::to_string(i), 5020, 1)
                       .subj("Subject " + std::to_string(i))
                       .echo("AREA")
                       .kludge("MSGID: 2:5020/1 " + std::to_string(i))
                       .line("Text " + std::to_string(i)));
  fido::MessageListState source;
  ASSERT_EQ(fido::readPacket(source, dir.write("in.pkt", packet.terminator().bytes())), 0);
  for (auto* e : source.messageList) e->mark = '*';
  const std::string base = dir.path() + "/area";
  ASSERT_EQ(jam::writeBaseMessages(source, base + ".jhr", {}), 0);
  (void)fido::closeSource(source);
  ASSERT_EQ(jam::deleteMessages(base + ".jhr", 1, {1, 4}), 0);
  if (crashmaint) {
    // Its maintenance counts the messages it finds (it keeps them all: its own writes mangle the
    // headers of the Debian build here, so it only reads).
    std::ofstream(dir.path() + "/cm.prefs") << "SYSOP \"Test\"\nAKA 2:5020/9999\nNETMAIL \"NETMAIL\" 2:5020/9999 JAM \""
                                            << dir.path() << "/net\"\nAREA \"AREA\" 2:5020/9999 JAM \"" << base
                                            << "\"\nKEEPNUM 100\n";
    const std::string command = "crashmaint SETTINGS " + dir.path() + "/cm.prefs MAINT VERBOSE PATTERN AREA 2>&1";
    std::string said;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, p)) said += buffer;
      ::pclose(p);
    }
    EXPECT_NE(said.find("4 messages left"), std::string::npos) << said;
  }
  if (jamnntpd) {
    // The Debian build reads the index as records of 16 bytes (two of the format's), so its
    // articles are messages 1, 3, 5: the first deleted, the others served.
    const std::string served = servedArticles(dir.path(), base, 3);
    EXPECT_EQ(served.substr(served.find('\n') + 1), "503\n220\nFrom: \"Sender 3 -> All\" <0@1.5020.2>\nSubject: Subject 3\n"
                                                   "220\nFrom: \"Sender 5 -> All\" <0@1.5020.2>\nSubject: Subject 5\n")
        << served;
  }
}

// ---- bases tossed by crashmail from the corpus packets

// The lines of a text split at CR, a LF right behind a CR dropped.
std::vector<std::string> textLines(std::string_view text) {
  std::vector<std::string> out;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back(line);
      line.clear();
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// The body lines (no kludges, no AREA, no SEEN-BY), trailing empty lines dropped.
std::vector<std::string> bodyLines(std::string_view text) {
  std::vector<std::string> out;
  bool first = true;
  for (const std::string& l : textLines(text)) {
    const bool area = first && l.rfind("AREA:", 0) == 0;
    first = false;
    if (area || (!l.empty() && l[0] == '\x01') || l.rfind("SEEN-BY:", 0) == 0) continue;
    out.push_back(l);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Every corpus packet's messages copied into a base of our own read back as they were: names,
// subject, date, the control lines (moved to the head) and every other line in its order.
TEST_F(JamTest, CorpusPacketsCopiedIntoABaseReadBackTheSame) {
  const std::string corpus = std::string(CORVINA_CORPUS_DIR) + "/pkt";
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const auto split = [](std::string_view text, bool area) {
    std::vector<std::string> controls, others;
    bool first = true;
    for (const std::string& l : textLines(text)) {
      if (first && area && l.rfind("AREA:", 0) == 0) {
        first = false;
        continue;
      }
      first = false;
      (!l.empty() && l[0] == '\x01' ? controls : others).push_back(l);
    }
    std::sort(controls.begin(), controls.end());
    return std::make_pair(controls, others);
  };
  size_t compared = 0, n = 0;
  toolkit::QuietReporter quiet;  // the corpus's damaged packets say so
  std::optional<toolkit::ReportTo> quietly(std::in_place, quiet);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    fido::MessageListState list;
    if (fido::readPacket(list, entry.path().string(), fido::ReadOptions{false, false, fido::SourceAccess::Read}) != 0 ||
        list.messageList.empty())
      continue;
    SCOPED_TRACE(entry.path().string());
    std::vector<std::string> texts;
    for (fido::MessageEntry* e : list.messageList) {
      e->mark = '*';
      std::string text(static_cast<size_t>(e->size), '\0');
      text.resize(list.sourceFile.readAt(e->textOffset, text.data(), text.size()));
      texts.push_back(text.substr(0, text.find('\0')));
    }
    const std::string base = dir.path() + "/b" + std::to_string(n++);
    ASSERT_EQ(jam::writeBaseMessages(list, base + ".jhr", {}), 0);
    fido::MessageListState read;
    jam::OpenBase open;
    ASSERT_EQ(jam::readBase(read, base, open, false), 0);
    EXPECT_FALSE(open.damaged());
    ASSERT_EQ(read.messageList.size(), list.messageList.size());
    for (size_t i = 0; i < list.messageList.size(); ++i) {
      const fido::MessageEntry& a = *list.messageList[i];
      const fido::MessageEntry& b = *read.messageList[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(b.fromName.view(), a.fromName.view());
      EXPECT_EQ(b.toName.view(), a.toName.view());
      EXPECT_EQ(b.subject.view(), a.subject.view());
      std::uint32_t seconds = 0;
      if (jam::unixDate(a.dateTime.view(), seconds) && a.dateTime.view().size() >= 19 && a.dateTime.view()[2] == ' ') {
        EXPECT_EQ(b.dateTime.view(), a.dateTime.view().substr(0, 19));
      }
      std::string text;
      ASSERT_TRUE(open.text(b, text));
      EXPECT_EQ(split(text, false), split(texts[i], a.hasArea));
      ++compared;
    }
  }
  quietly.reset();
  EXPECT_GT(compared, 50u);
}

TEST_F(JamTest, CrashmailTossedBasesMatchTheirPackets) {
  const std::string corpus = std::string(CORVINA_CORPUS_DIR) + "/pkt";
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  if (!haveProgram("crashmail")) GTEST_SKIP() << "crashmail is not installed (scripts/install-deps.sh)";
  const std::string root = dir.path();
  for (const char* d : {"/inb", "/outb", "/tmp", "/msg"}) std::filesystem::create_directory(root + d);
  // The messages of the packets by MSGID, and the areas to declare.
  struct Source {
    std::string from, to, subject, date, text;
  };
  std::multimap<std::string, Source> sources;  // the corpus holds some messages twice
  std::set<std::string> areas;
  int copied = 0;
  toolkit::QuietReporter quiet;  // the corpus's damaged packets say so: not ours to show
  std::optional<toolkit::ReportTo> quietly(std::in_place, quiet);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    fido::MessageListState list;
    if (fido::readPacket(list, path, fido::ReadOptions{false, false, fido::SourceAccess::Read}) != 0) continue;
    if (list.packetDamaged) continue;
    // Texts whose lines end in CR LF are taken apart by the tosser in ways of its own (a kludge
    // behind a LF stays in the text): such packets are not tossed.
    std::vector<std::pair<std::string, Source>> found;
    bool linefeeds = false;
    for (fido::MessageEntry* e : list.messageList) {
      std::string text(static_cast<size_t>(e->size), '\0');
      text.resize(list.sourceFile.readAt(e->textOffset, text.data(), text.size()));
      linefeeds = linefeeds || text.find('\n') != std::string::npos;
      for (const std::string& l : textLines(text))
        if (l.rfind("\x01MSGID: ", 0) == 0)
          found.push_back({l.substr(8), {std::string(e->fromName.view()), std::string(e->toName.view()),
                                         std::string(e->subject.view()), std::string(e->dateTime.view()), text}});
      if (e->hasArea) found.push_back({"", {std::string(e->area.view()), "", "", "", ""}});
    }
    if (linefeeds) continue;
    for (auto& [msgid, source] : found) {
      if (msgid.empty())
        areas.insert(source.from);
      else
        sources.insert({msgid, source});
    }
    std::filesystem::copy_file(path, root + toolkit::format("/inb/%08x.pkt", copied++));
  }
  quietly.reset();
  std::ofstream prefs(root + "/crashmail.prefs");
  prefs << "SYSOP \"Test\"\nLOGFILE \"" << root << "/log\"\nLOGLEVEL 1\nDEFAULTZONE 2\nINBOUND \"" << root
        << "/inb\"\nOUTBOUND \"" << root << "/outb\"\nTEMPDIR \"" << root << "/tmp\"\nCREATEPKTDIR \"" << root
        << "/tmp\"\nPACKETDIR \"" << root << "/outb\"\nNOROUTE\nIMPORTSEENBY\nAKA 2:5020/9999\n"
        << "NETMAIL \"NETMAIL\" 2:5020/9999 JAM \"" << root << "/msg/netmail\"\n"
        << "AREA \"BAD\" 2:5020/9999 JAM \"" << root << "/msg/bad\"\n";
  int n = 0;
  for (const std::string& a : areas) prefs << "AREA \"" << a << "\" 2:5020/9999 JAM \"" << root << "/msg/a" << n++ << "\"\n";
  prefs.close();
  const std::string toss = "crashmail SETTINGS " + root + "/crashmail.prefs TOSS NOSECURITY >/dev/null 2>&1";
  ASSERT_EQ(std::system(toss.c_str()), 0);

  std::size_t compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/msg")) {
    if (entry.path().extension() != ".jhr") continue;
    SCOPED_TRACE(entry.path().string());
    jam::OpenBase base;
    fido::MessageListState list;
    std::string errors;
    std::optional<fidotest::ReportedText> reported(std::in_place, errors);
    ASSERT_EQ(jam::readBase(list, entry.path().string(), base, false), 0);
    reported.reset();
    EXPECT_EQ(errors, "");
    for (const fido::MessageEntry* e : list.messageList) {
      std::string text;
      ASSERT_TRUE(base.text(*e, text));
      std::string msgid;
      for (const std::string& l : textLines(text))
        if (l.rfind("\x01MSGID: ", 0) == 0) msgid = l.substr(8);
      if (msgid.empty() || sources.count(msgid) == 0) continue;
      SCOPED_TRACE(msgid);
      // What differs from a packet's message with this MSGID: names, subject, date, body and each
      // kludge but those the format keeps in the addresses (INTL, FMPT, TOPT); the tosser adds
      // itself to the PATH.
      std::set<std::string> kludges;
      std::vector<std::string> paths;
      for (const std::string& l : textLines(text)) {
        if (!l.empty() && l[0] == '\x01') kludges.insert(l);
        if (l.rfind("\x01PATH: ", 0) == 0) paths.push_back(l);
      }
      const auto differences = [&](const Source& s) {
        std::vector<std::string> out;
        if (e->fromName.view() != s.from) out.push_back("from " + s.from);
        if (e->toName.view() != s.to) out.push_back("to " + s.to);
        if (e->subject.view() != s.subject) out.push_back("subject " + s.subject);
        // The date as the packet had it, to the second (crashmail keeps no more).
        if (e->dateTime.view() != s.date.substr(0, 19)) out.push_back("date " + s.date);
        if (bodyLines(text) != bodyLines(s.text)) out.push_back("body");
        for (const std::string& l : textLines(s.text)) {
          if (l.empty() || l[0] != '\x01') continue;
          if (l.rfind("\x01INTL ", 0) == 0 || l.rfind("\x01" "FMPT ", 0) == 0 || l.rfind("\x01TOPT ", 0) == 0)
            continue;
          // crashmail keeps one REPLY of a text that holds two, now and then garbles a long PID (a
          // copy of the value over itself), and cuts a kludge's 8-bit value ("RealName:" alone):
          // there its name must be.
          const std::string name = l.substr(0, l.find(':') + 1);
          const auto cut = [&](const std::string& k) {
            return k.size() >= name.size() && k.rfind(name, 0) == 0 && l.rfind(k, 0) == 0;
          };
          const bool found =
              l.rfind("\x01PATH: ", 0) == 0
                  ? std::any_of(paths.begin(), paths.end(), [&l](const std::string& p) { return p.rfind(l, 0) == 0; })
              : l.rfind("\x01REPLY: ", 0) == 0 || l.rfind("\x01PID: ", 0) == 0
                  ? std::any_of(kludges.begin(), kludges.end(),
                                [&name](const std::string& k) { return k.rfind(name, 0) == 0; })
                  : kludges.count(l) != 0 || std::any_of(kludges.begin(), kludges.end(), cut);
          if (!found) out.push_back("kludge " + l.substr(1));
        }
        return out;
      };
      // The corpus holds some messages twice, in versions that differ: one of them must match.
      std::vector<std::string> first;
      bool matched = false;
      const auto [begin, end] = sources.equal_range(msgid);
      for (auto it = begin; it != end && !matched; ++it) {
        const std::vector<std::string> d = differences(it->second);
        if (it == begin) first = d;
        matched = d.empty();
      }
      EXPECT_TRUE(matched) << ::testing::PrintToString(first);
      ++compared;
    }
  }
  EXPECT_GT(compared, 20u);
}

}  // namespace
