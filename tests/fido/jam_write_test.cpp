// Writing into JAM bases: messages of a packet appended to a new and to an existing base and read
// back through the base reader; the refusals; full disks, failing writes and syncs and a kill
// leave the base as it was or readable; a Move's journal takes an append back.
#include "fido/jam_write.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fido/jam.h"
#include "fido/writers.h"
#include "toolkit/files.h"
#include "toolkit/reporter.h"
#include "toolkit/status.h"
#include "writer_fixture.h"

namespace {

namespace jam = fido::jam;
using testsupport::PackedMessage;
using writertest::packetOf;
using writertest::readFile;

std::uint32_t get32(const std::string& s, size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

// An echomail with every kind of control line, and a netmail to a point.
std::vector<PackedMessage> mixedMessages() {
  PackedMessage echo;
  echo.from("Ann Sender", 5020, 1).to("All", 0, 0).subj("Greetings").date("14 Nov 23  22:13:20").echo("TEST.AREA");
  echo.kludge("MSGID: 2:5020/1 0badf00d")
      .kludge("REPLY: 2:5020/2 12345678")
      .kludge("PID: Writer 1")
      .kludge("CHRS: CP866 2")
      .kludge("TZUTC: 0300")
      .line("Hello all,")
      .line("")
      .line("SEEN-BY: in the text stays text")
      .line("--- end")
      .line(" * Origin: here (2:5020/1)")
      .line("SEEN-BY: 5020/1 2 3")
      .line("SEEN-BY: 5020/4")
      .kludge("PATH: 5020/1");
  PackedMessage net;
  net.from("Bob", 5020, 7).to("Cy Receiver", 5020, 8).subj("Netmail").date("01 Jan 24  12:00:00").attr(0x0101);
  net.kludge("INTL 2:5020/8 2:5020/7").kludge("TOPT 3").kludge("MSGID: 2:5020/7 1").line("Private text");
  net.kludge("Via 2:5020/7 @20240101.120000");
  return {echo, net};
}

class JamWriteTest : public writertest::WriterTest {
 protected:
  // Loads the packet and marks every message.
  void loadAll(const std::vector<PackedMessage>& messages) {
    clearList();
    loadPacket("in.pkt", packetOf(messages));
    for (auto* e : list.messageList) e->mark = '*';
  }
  // The base's texts and entries as the reader gives them; the damage it found in damages.
  std::vector<std::string> texts(const std::string& base, fido::MessageListState& read) {
    jam::OpenBase open;
    EXPECT_EQ(jam::readBase(read, base, open, false), 0);
    damages = open.scan.damages.size();
    std::vector<std::string> out;
    for (const auto* e : read.messageList) {
      std::string text;
      EXPECT_TRUE(open.text(*e, text));
      out.push_back(text);
    }
    return out;
  }
  std::string bytesOf(const std::string& name) {
    std::string all;
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) all += readFile(dir.path() + "/" + name + ext) + "|";
    return all;
  }
  size_t damages = 0;
};

TEST_F(JamWriteTest, MessagesOfAPacketGoIntoANewBaseAndReadBackTheSame) {
  const auto messages = mixedMessages();
  loadAll(messages);
  const std::string base = dir.path() + "/echo.jhr";
  ASSERT_EQ(jam::writeBaseMessages(list, base, {}), 0);
  for (const char* ext : {".jdt", ".jdx", ".jlr"}) EXPECT_TRUE(toolkit::fileExists(dir.path() + "/echo" + ext));

  fido::MessageListState read;
  const std::vector<std::string> got = texts(dir.path() + "/echo", read);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(damages, 0u);
  // The text as the packet had it, its AREA line being the base's.
  const std::string echoText = messages[0].text.substr(messages[0].text.find('\r') + 1);
  EXPECT_EQ(got[0], echoText);
  // Control lines come first (MSGID ahead), Via behind the text.
  EXPECT_EQ(got[1], "\x01MSGID: 2:5020/7 1\r\x01INTL 2:5020/8 2:5020/7\r\x01TOPT 3\rPrivate text\r"
                    "\x01Via 2:5020/7 @20240101.120000\r");
  const fido::MessageEntry& e = *read.messageList[0];
  EXPECT_EQ(e.fromName.view(), "Ann Sender");
  EXPECT_EQ(e.subject.view(), "Greetings");
  EXPECT_EQ(e.dateTime.view(), "14 Nov 23  22:13:20");
  EXPECT_EQ(e.messageNumber, 1);
  const fido::MessageEntry& n = *read.messageList[1];
  EXPECT_EQ(n.toName.view(), "Cy Receiver");
  EXPECT_EQ(n.dest.net, 5020);
  EXPECT_EQ(n.dest.node, 8);
  EXPECT_EQ(n.attributes, 0x0101);  // private, local
  EXPECT_EQ(n.extraAttributes & jam::kTypeNet, jam::kTypeNet);

  // The index: the CRC of the lowered addressee and the header's offset; the counts.
  const std::string jhr = readFile(base), jdx = readFile(dir.path() + "/echo.jdx");
  ASSERT_EQ(jdx.size(), 16u);
  EXPECT_EQ(get32(jdx, 8), jam::lowerCrc32("cy receiver"));
  EXPECT_EQ(jhr.compare(get32(jdx, 12), 4, std::string("JAM\0", 4)), 0);
  EXPECT_EQ(get32(jhr, 12), 2u);  // active
  EXPECT_EQ(get32(jhr, 8), 1u);   // modification counter
  EXPECT_EQ(get32(jhr, 1024 + 16), jam::lowerCrc32("2:5020/1 0badf00d"));  // MSGID's CRC
}

TEST(JamDraft, DatesAsTheListShowsThem) {
  const struct {
    const char* text;
    bool ok;
    std::uint32_t seconds;
  } cases[] = {
      {"14 Nov 23  22:13:20", true, 1700000000}, {"14 Nov 23  22:13", true, 1699999980},
      {"Tue 14 Nov 23 22:13", true, 1699999980}, {"01 Jan 70  00:00:00", true, 0},
      {"14 Foo 23  22:13:20", false, 0},         {"", false, 0},
      {"32 Nov 23  22:13:20", false, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t seconds = 7;
    EXPECT_EQ(jam::unixDate(c.text, seconds), c.ok) << c.text;
    EXPECT_EQ(seconds, c.ok ? c.seconds : 7u) << c.text;
  }
}

TEST_F(JamWriteTest, AnExistingBaseIsAddedToAndItsLastReadRecordsStay) {
  loadAll(mixedMessages());
  const std::string base = dir.path() + "/Area";
  ASSERT_EQ(jam::writeBaseMessages(list, base + ".jhr", {}), 0);
  dir.write("Area.jlr", std::string(16, '\x07'));
  // Named by another of its files, or by its name.
  ASSERT_EQ(jam::writeBaseMessages(list, base + ".jdt", {}), 0);
  ASSERT_EQ(jam::writeBaseMessages(list, base, {}), 0);
  fido::MessageListState read;
  const auto got = texts(base, read);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(damages, 0u);
  EXPECT_EQ(read.messageList[5]->messageNumber, 6);
  EXPECT_EQ(got[4], got[0]);
  const std::string jhr = readFile(base + ".jhr");
  EXPECT_EQ(get32(jhr, 12), 6u);
  EXPECT_EQ(get32(jhr, 8), 3u);
  EXPECT_EQ(readFile(base + ".jlr"), std::string(16, '\x07'));
  // Deleted messages keep their numbers: the next one follows the index.
  ASSERT_EQ(jam::deleteMessages(base + ".jhr", 3, {6}), 0);
  list.messageList[1]->mark = ' ';
  ASSERT_EQ(jam::writeBaseMessages(list, base, {}), 0);
  fido::MessageListState again;
  ASSERT_EQ(texts(base, again).size(), 6u);
  EXPECT_EQ(again.messageList.back()->messageNumber, 7);
  EXPECT_EQ(damages, 0u);
}

TEST_F(JamWriteTest, RefusedWritesLeaveEverythingAsItWas) {
  loadAll(mixedMessages());
  ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/b.jhr", {}), 0);
  const std::string before = bytesOf("b");
  // Another program holds the lock.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    toolkit::File f = toolkit::File::open(dir.path() + "/b.jhr", toolkit::OpenMode::ReadWrite);
    if (f.lockWrite()) (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  errors.clear();
  EXPECT_EQ(jam::writeBaseMessages(list, dir.path() + "/b", {}), toolkit::kOpenFailed);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("It is open in another program."), std::string::npos) << errors[0];
  EXPECT_EQ(bytesOf("b"), before);

  // A base without its index, or texts without their header file: repair first.
  std::filesystem::rename(dir.path() + "/b.jdx", dir.path() + "/b.keep");
  EXPECT_EQ(jam::writeBaseMessages(list, dir.path() + "/b", {}), toolkit::kOpenFailed);
  std::filesystem::rename(dir.path() + "/b.keep", dir.path() + "/b.jdx");
  EXPECT_EQ(bytesOf("b"), before);
  dir.write("orphan.jdt", "text of messages");
  EXPECT_EQ(jam::writeBaseMessages(list, dir.path() + "/orphan.jhr", {}), toolkit::kOpenFailed);
  EXPECT_FALSE(toolkit::fileExists(dir.path() + "/orphan.jhr"));
  // The base the list is read from.
  list.jamBase = dir.path() + "/b.jhr";
  EXPECT_EQ(jam::writeBaseMessages(list, dir.path() + "/b.jdx", {}), toolkit::kOpenFailed);
  EXPECT_EQ(bytesOf("b"), before);
}

TEST_F(JamWriteTest, FailuresLeaveTheBaseAsItWas) {
  loadAll(mixedMessages());
  ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/b.jhr", {}), 0);
  const std::string before = bytesOf("b");
  fido::MessageListState read;
  const auto once = texts(dir.path() + "/b", read);
  const std::int64_t growth = static_cast<std::int64_t>(before.size());
  for (std::int64_t space = 0; space < growth; space += 7) {
    toolkit::fileFaults().diskSpace = space;
    const int rc = jam::writeBaseMessages(list, dir.path() + "/b", {});
    toolkit::resetFileFaults();
    if (rc == 0) break;
    EXPECT_EQ(bytesOf("b"), before) << "disk full after " << space << " bytes";
  }
  // A failing write or sync at every point; once the fault falls behind every step, it is done.
  for (int kind = 0; kind < 2; ++kind) {
    for (int n = 1;; ++n) {
      const std::string now = bytesOf("b");
      auto& f = toolkit::fileFaults();
      (kind == 0 ? f.failWriteAt : f.failSyncAt) = n;
      const int rc = jam::writeBaseMessages(list, dir.path() + "/b", {});
      toolkit::resetFileFaults();
      if (rc == 0) break;
      EXPECT_EQ(bytesOf("b"), now) << kind << " " << n;
    }
  }
  fido::MessageListState after;
  const auto got = texts(dir.path() + "/b", after);
  EXPECT_EQ(damages, 0u);
  ASSERT_EQ(got.size(), 8u);  // the first write, and the one that ended each loop
  EXPECT_EQ(got[4], once[0]);
}

TEST_F(JamWriteTest, AnUpdateIsTheOldMessageOrTheNewOneWhateverFails) {
  loadAll(mixedMessages());
  for (int kind = 0; kind < 3; ++kind) {
    for (int n = 1;; ++n) {
      std::filesystem::remove(dir.path() + "/u.jhr");
      for (const char* ext : {".jdt", ".jdx", ".jlr"}) std::filesystem::remove(dir.path() + "/u" + ext);
      ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/u.jhr", {}), 0);
      fido::MessageListState before;
      const std::string oldText = texts(dir.path() + "/u", before)[1];
      std::uint32_t counter = 1;
      jam::Draft d = jam::draftOf(*list.messageList[1], "\x01MSGID: 2:5020/7 1\rMended text\r");
      d.subject = "Mended";
      auto& f = toolkit::fileFaults();
      if (kind == 2)
        f.diskSpace = (n - 1) * 8;
      else
        (kind == 0 ? f.failWriteAt : f.failSyncAt) = n;
      const int rc = jam::replaceMessage(dir.path() + "/u.jhr", counter, 2, d);
      toolkit::resetFileFaults();
      fido::MessageListState read;
      const auto got = texts(dir.path() + "/u", read);
      ASSERT_EQ(got.size(), 2u) << kind << " " << n;
      const bool mended = read.messageList[1]->subject.view() == "Mended";
      EXPECT_EQ(got[1], mended ? "\x01MSGID: 2:5020/7 1\rMended text\r" : oldText) << kind << " " << n;
      if (rc == 0) {
        EXPECT_TRUE(mended);
        EXPECT_EQ(damages, 0u);
        EXPECT_EQ(counter, 2u);
        break;
      }
      // Failed: the message as it was, or (the counter not raised) the new one; never both or none.
      EXPECT_EQ(counter, 1u) << kind << " " << n;
      EXPECT_EQ(damages, 0u) << kind << " " << n;
    }
  }
}

// A Move out of a base takes its copies back when the delete fails: the delete must then have
// left every message in the base.
TEST_F(JamWriteTest, AFailedDeleteLeavesEveryMessage) {
  loadAll(mixedMessages());
  for (int kind = 0; kind < 2; ++kind) {
    for (int n = 1;; ++n) {
      for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) std::filesystem::remove(dir.path() + "/d" + ext);
      ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/d.jhr", {}), 0);
      (kind == 0 ? toolkit::fileFaults().failWriteAt : toolkit::fileFaults().failSyncAt) = n;
      const int rc = jam::deleteMessages(dir.path() + "/d.jhr", 1, {1, 2});
      toolkit::resetFileFaults();
      fido::MessageListState read;
      const size_t left = texts(dir.path() + "/d", read).size();
      EXPECT_EQ(damages, 0u) << kind << " " << n;
      if (rc == 0) {
        EXPECT_EQ(left, 0u);
        break;
      }
      EXPECT_EQ(left, 2u) << kind << " " << n;
    }
  }
}

TEST_F(JamWriteTest, AKilledWriteLeavesABaseThatReadsAndRepairs) {
  std::vector<PackedMessage> many;
  for (int i = 0; i < 200; ++i) many.push_back(mixedMessages()[static_cast<size_t>(i % 2)]);
  loadAll(many);
  ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/k.jhr", {}), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    static toolkit::QuietReporter quiet;
    (void)toolkit::installReporter(&quiet);
    for (;;) (void)jam::writeBaseMessages(list, dir.path() + "/k", {});
  }
  ::usleep(150000);
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  jam::Base base;
  ASSERT_EQ(jam::openBase(dir.path() + "/k", base), 0);
  jam::Scan scan;
  ASSERT_EQ(jam::scanBase(base, scan), 0);
  // At most the count, or headers the index does not reach yet: every text is whole.
  for (const jam::Damage& d : scan.damages)
    EXPECT_TRUE(d.what.find("active messages") != std::string::npos || d.what.find("not in the index") != std::string::npos)
        << d.what;
  for (const jam::Message& m : scan.messages) {
    std::string text;
    EXPECT_TRUE(jam::messageText(base, m, text));
  }
  EXPECT_GE(scan.messages.size(), 200u);
  jam::RepairReport report;
  ASSERT_EQ(jam::repairBase(dir.path() + "/k", report), 0);
  jam::Base again;
  ASSERT_EQ(jam::openBase(dir.path() + "/k", again), 0);
  jam::Scan clean;
  ASSERT_EQ(jam::scanBase(again, clean), 0);
  EXPECT_TRUE(clean.damages.empty());
}

// A copy killed part way leaves headers the index lacks, their texts past the .jdt's end (the
// headers were out first). Texts appended then would be read as theirs: the base is written to
// again only after a repair.
TEST_F(JamWriteTest, ABaseACutWriteLeftIsWrittenOnlyAfterARepair) {
  loadAll(mixedMessages());
  ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/t.jhr", {}), 0);
  // A wrong count alone (some tossers leave one) is no reason to refuse: it stays as wrong.
  std::string wrong = readFile(dir.path() + "/t.jhr");
  wrong[12] = 7;
  dir.write("t.jhr", wrong);
  ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/t", {}), 0);
  EXPECT_EQ(get32(readFile(dir.path() + "/t.jhr"), 12), 9u);
  jam::RepairReport mended;
  ASSERT_EQ(jam::repairBase(dir.path() + "/t", mended), 0);
  ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/t", {}), 0);
  const std::string jhr = readFile(dir.path() + "/t.jhr"), jdx = readFile(dir.path() + "/t.jdx");
  const std::uint32_t last = get32(jdx, jdx.size() - 4);
  std::string torn = jhr.substr(last);
  const std::uint32_t number = get32(torn, 48) + 1, textAt = static_cast<std::uint32_t>(readFile(dir.path() + "/t.jdt").size());
  for (int i = 0; i < 4; ++i) {
    torn[48 + static_cast<size_t>(i)] = static_cast<char>(number >> (8 * i));
    torn[60 + static_cast<size_t>(i)] = static_cast<char>(textAt >> (8 * i));
  }
  dir.write("t.jhr", jhr + torn);
  const std::string before = bytesOf("t");
  errors.clear();
  EXPECT_EQ(jam::writeBaseMessages(list, dir.path() + "/t", {}), toolkit::kBadFormat);
  std::uint32_t counter = get32(jhr, 8);
  EXPECT_EQ(jam::setAttributes(dir.path() + "/t.jhr", counter, 1, get32(jhr, 1024 + 52), 0), toolkit::kBadFormat);
  EXPECT_EQ(jam::replaceMessage(dir.path() + "/t.jhr", counter, 1, jam::draftOf(*list.messageList[0], "new\r")),
            toolkit::kBadFormat);
  EXPECT_EQ(bytesOf("t"), before);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("beyond the end of t.jdt"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("Repair the base first; nothing was written."), std::string::npos) << errors[0];

  jam::RepairReport report;
  ASSERT_EQ(jam::repairBase(dir.path() + "/t", report), 0);
  ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/t", {}), 0);
  fido::MessageListState read;
  const auto got = texts(dir.path() + "/t", read);
  EXPECT_EQ(damages, 0u);
  ASSERT_EQ(got.size(), 9u);
  // The cut message keeps its subfields; its text was never written, and no other's is read as it.
  for (size_t at = 0; at < got[6].size(); at = got[6].find('\r', at) + 1) EXPECT_EQ(got[6][at], '\x01') << got[6];
  EXPECT_EQ(got[7], got[0]);
  EXPECT_EQ(got[8], got[1]);
}

TEST_F(JamWriteTest, AMoveTakesItsAppendBackUnlessTheBaseChangedSince) {
  loadAll(mixedMessages());
  ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/b.jhr", {}), 0);
  const std::string before = readFile(dir.path() + "/b.jhr");
  fido::journal().begin(true);
  ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/b", {}), 0);
  EXPECT_TRUE(fido::journal().rollback().empty());
  const std::string after = readFile(dir.path() + "/b.jhr");
  // The headers and counts as before, the counter raised twice (the append, its undo).
  EXPECT_EQ(after.substr(12), before.substr(12));
  EXPECT_EQ(get32(after, 8), get32(before, 8) + 2);
  EXPECT_EQ(readFile(dir.path() + "/b.jdx").size(), 16u);
  fido::MessageListState read;
  EXPECT_EQ(texts(dir.path() + "/b", read).size(), 2u);
  EXPECT_EQ(damages, 0u);

  // Another program's messages behind ours: both stay.
  fido::journal().begin(true);
  ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/b", {}), 0);
  fido::journal().active = false;
  ASSERT_EQ(jam::writeBaseMessages(list, dir.path() + "/b", {}), 0);
  fido::journal().active = true;
  // Past the journal's own check of the file: the base's counter tells.
  fido::journal().steps.back().written = toolkit::identityOf(dir.path() + "/b.jhr");
  EXPECT_EQ(fido::journal().rollback().size(), 1u);
  fido::MessageListState kept;
  EXPECT_EQ(texts(dir.path() + "/b", kept).size(), 6u);
}

}  // namespace
