// The stored-message writer, the packet writer, appending, and the numbering of file names.
#include <ctime>

#include "toolkit/status.h"
#include "transfer_fixture.h"

namespace {

using namespace transfertest;
using testsupport::StoredMessageBuilder;

TEST(NextFileName, SuccessorRule) {
  const struct {
    const char* path;
    const char* next;
  } cases[] = {
      {"1.msg", "2.msg"},
      {"9.msg", "10.msg"},
      {"0199.msg", "0200.msg"},
      {"99.msg", "100.msg"},
      {"abc.msg", "ab1.msg"},
      {"a9.msg", "10.msg"},
      {"/net/mail/5", "/net/mail/6"},
      {"/a.b/19.MSG", "/a.b/20.MSG"},
      {"x/.msg", "x/1.msg"},
  };
  for (const auto& c : cases) {
    std::string p = c.path;
    transfer::nextFileName(p, 0);
    EXPECT_EQ(p, c.next) << c.path;
  }
}

TEST(NewPacketHeader, PointAndPlainSenderInJanuary) {
  std::tm jan{};
  jan.tm_year = 124, jan.tm_mon = 0, jan.tm_mday = 15, jan.tm_hour = 10, jan.tm_min = 20, jan.tm_sec = 30;
  jan.tm_isdst = -1;
  const std::time_t when = std::mktime(&jan);
  transfer::HeaderValues v;
  v.addressee = {2, 5020, 52, 0, {}};
  v.password = "PASS";
  v.sender = {3, 100, 200, 3, {}};
  auto h = transfer::newPacketHeader(v, when);
  EXPECT_EQ(h.origNet, 0xFFFF);
  EXPECT_EQ(h.auxNet, 100);
  EXPECT_EQ(h.origPoint, 3);
  EXPECT_EQ(h.origNode, 200);
  EXPECT_EQ(h.origZone, 3);
  EXPECT_EQ(h.qOrigZone, 3);
  EXPECT_EQ(h.month, 0);
  EXPECT_STREQ(fido::monthName(h.month), "Jan");
  EXPECT_EQ(h.year, 2024);
  EXPECT_EQ(h.day, 15);
  EXPECT_EQ(fido::packetPassword(h), "PASS");
  const auto bytes = fido::encodePacketHeader(h);
  EXPECT_EQ(bytes[40], 0x00);  // capabilityWordCopy 0x0100 as bytes 00 01
  EXPECT_EQ(bytes[41], 0x01);
  EXPECT_EQ(bytes[44], 0x01);  // capabilityWord as bytes 01 00
  EXPECT_EQ(bytes[45], 0x00);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 54), 4), "NUBA");
  EXPECT_EQ(h.productCodeLow, 0xFE);
  EXPECT_EQ(h.revisionMinor, 25);

  v.sender = {3, 100, 200, 0, {}};
  h = transfer::newPacketHeader(v, when);
  EXPECT_EQ(h.origNet, 100);
  EXPECT_EQ(h.auxNet, 0);
  EXPECT_EQ(h.origPoint, 0);
}

class StoredWriterTest : public TransferTest {
 protected:
  // Three messages of a packet, all selected.
  void loadThree() {
    auto m = fiveMessages();
    m.resize(3);
    loadPacket("in.pkt", packetOf(m));
    mark({0, 1, 2});
  }
  std::string subjectOf(const std::string& path) {
    const std::string b = read(path);
    return b.size() < 190 ? std::string()
                          : fido::fieldText(fido::decodeStoredHeader(
                                                std::span<const std::uint8_t, 190>(
                                                    reinterpret_cast<const std::uint8_t*>(b.data()), 190))
                                                .subject);
  }
};

TEST_F(StoredWriterTest, OverwriteAsksAgainAtTheNextExistingFile) {
  loadThree();
  dir.write("6.msg", "old six");
  term->key(toolkit::keyForChar('o'));  // at 6.msg: Overwrite
  std::string target = dir.path() + "/5.msg";
  ASSERT_EQ(transfer::writeStoredMessages(target, " Copy "), 0);
  EXPECT_TRUE(term->scriptDone());  // one question only
  EXPECT_EQ(subjectOf(dir.path() + "/5.msg"), "m0");
  EXPECT_EQ(subjectOf(dir.path() + "/6.msg"), "m1");
  EXPECT_EQ(subjectOf(dir.path() + "/7.msg"), "m2");
  EXPECT_EQ(target, dir.path() + "/8.msg");
}

TEST_F(StoredWriterTest, NextFreeSkipsEveryExistingName) {
  loadThree();
  dir.write("5.msg", "five");
  dir.write("6.msg", "six");
  term->key(keys::Enter);  // the prompt starts on NextFree
  std::string target = dir.path() + "/5.msg";
  ASSERT_EQ(transfer::writeStoredMessages(target, " Copy "), 0);
  EXPECT_EQ(read(dir.path() + "/5.msg"), "five");
  EXPECT_EQ(read(dir.path() + "/6.msg"), "six");
  EXPECT_EQ(subjectOf(dir.path() + "/7.msg"), "m0");
  EXPECT_EQ(subjectOf(dir.path() + "/8.msg"), "m1");
  EXPECT_EQ(subjectOf(dir.path() + "/9.msg"), "m2");
  EXPECT_EQ(namesIn(dir.path()).size(), 6u);  // in.pkt and five messages, no scratch file left
}

TEST_F(StoredWriterTest, NumbersGrowPastNinetyNineAndCancelStops) {
  loadThree();
  std::string target = dir.path() + "/99.msg";
  ASSERT_EQ(transfer::writeStoredMessages(target, " Copy "), 0);
  for (const char* n : {"/99.msg", "/100.msg", "/101.msg"})
    EXPECT_TRUE(toolkit::fileExists(dir.path() + n)) << n;

  term->key(toolkit::keyForChar('c'));
  target = dir.path() + "/100.msg";
  EXPECT_EQ(transfer::writeStoredMessages(target, " Copy "), -1);
}

TEST_F(StoredWriterTest, PacketMessageBecomesStoredMessageWithItsTextUnchanged) {
  PackedMessage m;
  m.from("Ivan", 5020, 1042).to("Sysop", 5030, 7).subj("Hi").attr(0x0101);
  m.kludge("INTL 2:5030/7 2:5020/1042").kludge("FMPT 3").text += "last line without CR";
  loadPacket("in.pkt", packetOf({m}));
  mark({0});
  std::string target = dir.path() + "/1.msg";
  ASSERT_EQ(transfer::writeStoredMessages(target, " Copy "), 0);
  const std::string b = read(dir.path() + "/1.msg");
  ASSERT_GE(b.size(), 190u);
  const auto h = fido::decodeStoredHeader(
      std::span<const std::uint8_t, 190>(reinterpret_cast<const std::uint8_t*>(b.data()), 190));
  EXPECT_EQ(fido::fieldText(h.fromUserName), "Ivan");
  EXPECT_EQ(fido::fieldText(h.toUserName), "Sysop");
  EXPECT_EQ(h.origNet, 5020);
  EXPECT_EQ(h.origNode, 1042);
  EXPECT_EQ(h.destNet, 5030);
  EXPECT_EQ(h.destNode, 7);
  EXPECT_EQ(h.attributes, 0x0101);
  EXPECT_EQ(h.origZone, 0);
  EXPECT_EQ(h.destZone, 0);
  EXPECT_EQ(h.origPoint, 0);
  // The kludges travel in the text; the text's last line gets its CR before the NUL.
  EXPECT_EQ(b.substr(190), m.text + "\r" + std::string(1, '\0'));
}

TEST_F(StoredWriterTest, StoredMessageKeepsAllHeaderBytes) {
  StoredMessageBuilder sm;
  sm.from("A", 1, 2).to("B", 3, 4).subj("S").line("text");
  sm.headerFields().timesRead = 7;
  sm.headerFields().replyTo = 11;
  sm.headerFields().nextReply = 13;
  sm.headerFields().cost = 5;
  const std::string original = sm.bytes();
  const std::string path = dir.write("src.msg", original);
  ASSERT_EQ(fido::readStoredMessage(path), toolkit::kOk);
  mark({0});
  std::string target = dir.path() + "/out.msg";
  ASSERT_EQ(transfer::writeStoredMessages(target, " Copy "), 0);
  EXPECT_EQ(read(dir.path() + "/out.msg"), original);
}

TEST_F(StoredWriterTest, TargetThatIsASelectedSourceIsRefused) {
  StoredMessageBuilder sm;
  sm.from("A", 1, 2).line("text");
  const std::string path = dir.write("1.msg", sm.bytes());
  ASSERT_EQ(fido::readStoredMessage(path), toolkit::kOk);
  mark({0});
  term->key(toolkit::keyForChar('o'));  // Overwrite 1.msg: itself
  std::string target = path;
  EXPECT_NE(transfer::writeStoredMessages(target, " Move "), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("the messages are read from it"), std::string::npos) << errors[0];
  EXPECT_EQ(read(path), sm.bytes());
}

// ---- the packet writer

TEST_F(TransferTest, DeletingTwoOfFiveKeepsHeaderAndTheOthersInOrder) {
  const auto m = fiveMessages();
  const std::string original = packetOf(m);
  const std::string path = loadPacket("five.pkt", original);
  mark({1, 3});
  ASSERT_EQ(transfer::removeSources(path), 0);
  EXPECT_TRUE(frame::viewChanges().packetRewritten);
  EXPECT_FALSE(s().sourceFile.isOpen());
  const std::string expected =
      original.substr(0, 58) + m[0].bytes() + m[2].bytes() + m[4].bytes() + std::string(2, '\0');
  EXPECT_EQ(read(path), expected);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"five.pkt"});
}

TEST_F(TransferTest, ReadOnlyPacketIsNotRewritten) {
  const std::string original = packetOf(fiveMessages());
  const std::string path = loadPacket("five.pkt", original);
  s().readOnly = true;
  mark({1});
  EXPECT_EQ(transfer::removeSources(path), toolkit::kWriteFault);
  EXPECT_EQ(read(path), original);
}

class AppendTest : public TransferTest {
 protected:
  // A scratch packet of messages m3, m4 to append from.
  std::string fromPacket() {
    const auto m = fiveMessages();
    return dir.write("from.pkt", packetOf({m[3], m[4]}));
  }
};

TEST_F(AppendTest, TargetEndingInEveryWay) {
  const auto m = fiveMessages();
  const std::string from = fromPacket();
  PackedMessage cut = m[1];
  cut.noNul();
  const struct {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"with terminator", packetOf({m[0]}), packetOf({m[0], m[3], m[4]})},
      {"without terminator", packetOf({m[0]}, false), packetOf({m[0], m[3], m[4]})},
      {"last text cut short", packetOf({m[0]}, false) + cut.bytes(), packetOf({m[0], m[1], m[3], m[4]})},
      {"empty", packetOf({}), packetOf({m[3], m[4]})},
  };
  for (const auto& c : cases) {
    const std::string to = dir.write("to.pkt", c.before);
    EXPECT_EQ(transfer::appendPacket(from, to), 0) << c.name;
    EXPECT_EQ(read(to), c.after) << c.name;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(AppendTest, FailuresLeaveTheTargetAsItWas) {
  const auto m = fiveMessages();
  const std::string from = fromPacket();
  const std::string before = packetOf({m[0], m[1]});
  const std::string after = packetOf({m[0], m[1], m[3], m[4]});
  const std::int64_t growth = static_cast<std::int64_t>(after.size() - before.size());
  // A full disk at every byte of the append.
  for (std::int64_t space = 0; space < growth; ++space) {
    const std::string to = dir.write("to.pkt", before);
    toolkit::fileFaults().diskSpace = space;
    EXPECT_EQ(transfer::appendPacket(from, to), toolkit::kWriteFault) << space;
    toolkit::resetFileFaults();
    EXPECT_EQ(read(to), before) << "disk full after " << space << " bytes";
  }
  // A failing write, sync or close at every point.
  for (int kind = 0; kind < 3; ++kind) {
    for (int n = 1;; ++n) {
      const std::string to = dir.write("to.pkt", before);
      auto& f = toolkit::fileFaults();
      (kind == 0 ? f.failWriteAt : kind == 1 ? f.failSyncAt : f.failCloseAt) = n;
      const int rc = transfer::appendPacket(from, to);
      toolkit::resetFileFaults();
      // Done once the fault falls behind every step that matters.
      if (rc == 0) {
        EXPECT_EQ(read(to), after) << kind << " " << n;
        break;
      }
      EXPECT_EQ(read(to), before) << kind << " " << n;
    }
  }
}

TEST_F(AppendTest, DamagedTargetIsNotAppendedTo) {
  const auto m = fiveMessages();
  const std::string from = fromPacket();
  const std::string damaged = packetOf({m[0]}, false) + std::string("\x07\x00junk", 6);
  const std::string to = dir.write("to.pkt", damaged);
  EXPECT_EQ(transfer::appendPacket(from, to), toolkit::kReadFault);
  EXPECT_EQ(read(to), damaged);
}

}  // namespace
