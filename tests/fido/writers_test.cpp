// The writers' core with no screen: the numbering of file names, a new packet's header, stored
// messages, whole packets and appending.
#include <ctime>
#include <span>

#include "writer_fixture.h"

namespace {

using namespace writertest;
using testsupport::StoredMessageBuilder;

// The successor is worked out on the characters in front of the extension, from the right. A digit
// counts up and a 9 turns to 0 and carries, so leading zeros keep their width: 0199 gives 0200.
// Anything that is not a digit becomes 1 and ends the carry, as in abc to ab1, or a9 to 10 where
// the carry lands on the letter. When the carry runs out of characters the name grows, 99 to 100,
// and an empty stem gets 1. The dot in the directory a.b must not be taken for the start of an
// extension.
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
    // The path is changed in place, so each case works on its own copy.
    fido::nextFileName(p, 0);
    EXPECT_EQ(p, c.next) << c.path;
  }
}

TEST(NewPacketHeader, PointAndPlainSenderInJanuary) {
  std::tm jan{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024.
  jan.tm_year = 124, jan.tm_mon = 0, jan.tm_mday = 15, jan.tm_hour = 10, jan.tm_min = 20, jan.tm_sec = 30;
  // With -1 mktime finds out for itself whether daylight saving applies to this local time.
  jan.tm_isdst = -1;
  const std::time_t when = std::mktime(&jan);
  fido::PacketHeaderValues v;
  v.addressee = {2, 5020, 52, 0, {}};
  v.password = "PASS";
  v.sender = {3, 100, 200, 3, {}};
  auto h = fido::newPacketHeader(v, when);
  // A sender with a point has 0xFFFF as its net, and the real net, 100, moves to auxNet. The same
  // sender without a point, further down, has 100 in origNet and 0 in auxNet.
  EXPECT_EQ(h.origNet, 0xFFFF);
  EXPECT_EQ(h.auxNet, 100);
  EXPECT_EQ(h.origPoint, 3);
  EXPECT_EQ(h.origNode, 200);
  EXPECT_EQ(h.origZone, 3);
  EXPECT_EQ(h.qOrigZone, 3);
  // The month in the header counts from 0 while the year is written in full. January is the month
  // that shows a slip here, because 0 could be mistaken for an unset value.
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
  h = fido::newPacketHeader(v, when);
  EXPECT_EQ(h.origNet, 100);
  EXPECT_EQ(h.auxNet, 0);
  EXPECT_EQ(h.origPoint, 0);
}

class StoredMessageWriter : public WriterTest {
 protected:
  // Three messages of a packet, all selected.
  void loadThree() {
    // Only m0 to m2 stay, and the cases below count on exactly these three being written in this
    // order.
    auto m = fiveMessages();
    m.resize(3);
    loadPacket("in.pkt", packetOf(m));
    mark({0, 1, 2});
  }
  static std::string subjectOf(const std::string& path) { return writertest::storedSubject(path); }
};

TEST_F(StoredMessageWriter, PacketMessageBecomesStoredMessageWithItsTextUnchanged) {
  PackedMessage m;
  m.from("Ivan", 5020, 1042).to("Sysop", 5030, 7).subj("Hi").attr(0x0101);
  // The last piece is added to text directly and not through line(), so the message ends without a
  // CR and the writer has to supply it.
  m.kludge("INTL 2:5030/7 2:5020/1042").kludge("FMPT 3").text += "last line without CR";
  loadPacket("in.pkt", packetOf({m}));
  mark({0});
  // The target cannot be const: the writer moves it on to the name after the last one written, so
  // the path is put together again for reading.
  std::string target = dir.path() + "/1.msg";
  ASSERT_EQ(fido::writeStoredMessages(s(), target, {}), 0);
  const std::string b = read(dir.path() + "/1.msg");
  // This has to stop the test, since the span below takes 190 bytes from the buffer without
  // checking its size.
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
  // INTL names zone 2 on both sides and FMPT names point 3, yet these header fields stay 0. The
  // values are found only in the kludges of the text.
  EXPECT_EQ(h.origZone, 0);
  EXPECT_EQ(h.destZone, 0);
  EXPECT_EQ(h.origPoint, 0);
  // The kludges travel in the text; the text's last line gets its CR before the NUL.
  EXPECT_EQ(b.substr(190), m.text + "\r" + std::string(1, '\0'));
}

TEST_F(StoredMessageWriter, StoredMessageKeepsAllHeaderBytes) {
  StoredMessageBuilder sm;
  sm.from("A", 1, 2).to("B", 3, 4).subj("S").line("text");
  // Four different values other than 0, so that a field that is lost or swapped with another shows
  // in the comparison of the whole file.
  sm.headerFields().timesRead = 7;
  sm.headerFields().replyTo = 11;
  sm.headerFields().nextReply = 13;
  sm.headerFields().cost = 5;
  const std::string original = sm.bytes();
  const std::string path = dir.write("src.msg", original);
  ASSERT_EQ(fido::readStoredMessage(s(), path), toolkit::kOk);
  mark({0});
  std::string target = dir.path() + "/out.msg";
  ASSERT_EQ(fido::writeStoredMessages(s(), target, {}), 0);
  EXPECT_EQ(read(dir.path() + "/out.msg"), original);
}

// The caller's question is asked at each existing name until it answers All or Next free; without
// one, existing names are skipped. A negative answer stops and keeps what was written before it.
TEST_F(StoredMessageWriter, TheQuestionAboutAnExistingName) {
  // Three messages meet the existing names 5, 6 and 7. With Next free the first question at 5.msg
  // sends m0 to 8, m1 to 9 and m2 to 10, so the next name is 11. The subjects reach only to 9.msg,
  // so m2 shows there just through that next name. With a stop at the second question m0 is in
  // 5.msg and the target stays at 6.msg, the name that was refused.
  const struct {
    const char* name;
    std::vector<int> answers;  // empty: no question given
    bool ask;
    int result;
    std::vector<std::string> asked, subjects;  // subjects of 5..9.msg after it ("old": kept)
    std::string next;
  } cases[] = {
      {"overwrite, then all",
       {fido::kChoiceOverwrite, fido::kChoiceAll},
       true,
       0,
       {"5.msg", "6.msg"},
       {"m0", "m1", "m2", "", ""},
       "8.msg"},
      {"next free", {fido::kChoiceNextFree}, true, 0, {"5.msg"}, {"old", "old", "old", "m0", "m1"}, "11.msg"},
      {"no question", {}, false, 0, {}, {"old", "old", "old", "m0", "m1"}, "11.msg"},
      {"overwrite, then stop",
       {fido::kChoiceOverwrite, fido::kChoiceCancel},
       true,
       fido::kChoiceCancel,
       {"5.msg", "6.msg"},
       {"m0", "old", "old", "", ""},
       "6.msg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one list and one directory. The marks and the open packet of the case before
    // have to go before the packet is written and read again.
    clearList();
    loadThree();
    // 10.msg belongs to the names removed because m2 lands there when 5 to 7 are skipped. Left in
    // place, it would push the next such case on to 11.msg.
    for (const char* n : {"5.msg", "6.msg", "7.msg", "8.msg", "9.msg", "10.msg"})
      std::filesystem::remove(dir.path() + "/" + n);
    for (const char* n : {"5.msg", "6.msg", "7.msg"}) (void)dir.write(n, "old");
    std::vector<std::string> asked;
    std::vector<int> progress;
    fido::StoredWrite how;
    if (c.ask) {
      // The nth question gets the nth answer. One question too many makes at() throw, which fails
      // the test instead of inventing an answer.
      how.askOverwrite = [&](const std::string& target) {
        asked.push_back(target.substr(target.rfind('/') + 1));
        return c.answers.at(asked.size() - 1);
      };
    }
    how.progress = [&](int n) { progress.push_back(n); };
    std::string target = dir.path() + "/5.msg";
    EXPECT_EQ(fido::writeStoredMessages(s(), target, how), c.result);
    EXPECT_EQ(asked, c.asked);
    for (int i = 0; i < 5; ++i) {
      const std::string path = dir.path() + "/" + std::to_string(5 + i) + ".msg";
      const std::string want = c.subjects[static_cast<size_t>(i)];
      if (want.empty())
        EXPECT_FALSE(toolkit::fileExists(path)) << path;
      else if (want == "old")
        EXPECT_EQ(read(path), "old") << path;
      else
        EXPECT_EQ(subjectOf(path), want) << path;
    }
    EXPECT_EQ(target, dir.path() + "/" + c.next);
    // Progress opens with 0 and closes with -1 in every case, the one stopped by a negative answer
    // included.
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), -1);
    EXPECT_TRUE(errors.empty());
    (void)fido::closeSource(s());
  }
}

// ---- the packet writer

// A new packet holds the selected messages under the header given; a rewrite the others under the
// packet's header bytes as on disk, or the header given (an edited one), and replacements in place.
TEST_F(WriterTest, WholePacketsFromTheList) {
  const auto m = fiveMessages();
  const std::string original = packetOf(m);
  // The header is copied out of the temporary builder, so it can be changed and pointed to for the
  // whole test.
  fido::PacketHeader other = PacketBuilder().headerFields();
  other.origNode = 77;
  const std::string otherBytes = PacketBuilder().header(other).bytes().substr(0, fido::kPacketHeaderSize);
  PackedMessage edited = m[1];
  edited.subj("edited");
  // Messages 1 and 3 are marked in every case. A new packet takes these two, a rewrite takes 0, 2
  // and 4. With replacements the marks leave nothing out: all five are written and only message 1
  // has other bytes.
  const struct {
    const char* name;
    bool newPacket, withHeader, replace;
    std::string expected;
  } cases[] = {
      {"new packet", true, true, false, otherBytes + m[1].bytes() + m[3].bytes() + std::string(2, '\0')},
      {"rewrite", false, false, false,
       original.substr(0, fido::kPacketHeaderSize) + m[0].bytes() + m[2].bytes() + m[4].bytes() +
           std::string(2, '\0')},
      {"rewrite, edited header", false, true, false,
       otherBytes + m[0].bytes() + m[2].bytes() + m[4].bytes() + std::string(2, '\0')},
      {"edit", false, false, true,
       original.substr(0, fido::kPacketHeaderSize) + m[0].bytes() + edited.bytes() + m[2].bytes() +
           m[3].bytes() + m[4].bytes() + std::string(2, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearList();
    loadPacket("five.pkt", original);
    mark({1, 3});
    s().packetHeader.origNode = 99;  // changed in memory only: a rewrite without a header keeps the disk's
    // The key is the address of the entry in the list, so the map has to be built after the packet
    // is loaded again for this case.
    fido::Replacements replacements{{&msg(1), edited.bytes()}};
    std::vector<int> progress;
    fido::Scratch out;
    const std::string target = dir.path() + "/out.pkt";
    ASSERT_EQ(fido::writePacket(s(), target, out,
                                {c.newPacket, c.withHeader ? &other : nullptr,
                                 c.replace ? &replacements : nullptr, [&](int n) { progress.push_back(n); }}),
              toolkit::kOk);
    // The packet is collected in the scratch file and put under its name here. From the second
    // case on, out.pkt exists already and is replaced.
    ASSERT_EQ(out.place(target, fido::Place::Replace), toolkit::kOk);
    EXPECT_EQ(read(target), c.expected);
    EXPECT_EQ(progress.back(), -1);
    // One call for each message written and the closing -1: 2 + 1 for the new packet, 5 + 1 for
    // the edit, 3 + 1 for the rewrites.
    EXPECT_EQ(progress.size(), (c.newPacket ? 2u : c.replace ? 5u : 3u) + 1);
    (void)fido::closeSource(s());
  }
  EXPECT_TRUE(errors.empty());
}

class AppendTest : public WriterTest {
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
  // Without the NUL the text of m1 has no end. The expected result holds m1 whole, so the append
  // has to close it before m3 follows.
  cut.noNul();
  // Whatever the target ends in, the result carries exactly one terminator, behind the last
  // message. An old one must be overwritten, or a reader would stop there and miss m3 and m4.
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
    EXPECT_EQ(fido::appendPacket(from, to), 0) << c.name;
    EXPECT_EQ(read(to), c.after) << c.name;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(AppendTest, FailuresLeaveTheTargetAsItWas) {
  const auto m = fiveMessages();
  const std::string from = fromPacket();
  const std::string before = packetOf({m[0], m[1]});
  const std::string after = packetOf({m[0], m[1], m[3], m[4]});
  // Both packets end in a terminator, so the difference is the size of m3 and m4. The loop stays
  // below it, as every amount of space tried has to be too small.
  const std::int64_t growth = static_cast<std::int64_t>(after.size() - before.size());
  // A full disk at every byte of the append.
  for (std::int64_t space = 0; space < growth; ++space) {
    const std::string to = dir.write("to.pkt", before);
    // The fault is set after the target has been prepared and taken back before it is read, so
    // that it strikes the append alone.
    toolkit::fileFaults().diskSpace = space;
    EXPECT_EQ(fido::appendPacket(from, to), toolkit::kWriteFault) << space;
    toolkit::resetFileFaults();
    EXPECT_EQ(read(to), before) << "disk full after " << space << " bytes";
  }
  // A failing write, sync or close at every point.
  for (int kind = 0; kind < 3; ++kind) {
    // There is no upper bound: n grows until the append succeeds, and each failure before that
    // must leave the old bytes.
    for (int n = 1;; ++n) {
      const std::string to = dir.write("to.pkt", before);
      auto& f = toolkit::fileFaults();
      (kind == 0 ? f.failWriteAt : kind == 1 ? f.failSyncAt : f.failCloseAt) = n;
      const int rc = fido::appendPacket(from, to);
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

// What lies behind the last whole message of either packet: bytes behind a terminator are kept,
// a type word with its header cut short is damage, a lone byte no type word at all.
TEST_F(AppendTest, WhatFollowsTheLastMessage) {
  const auto m = fiveMessages();
  const std::string from = fromPacket();
  const std::string cutHeader("\x02\x00\x01\x02\x03", 5);
  const struct {
    const char* name;
    std::string to, from;  // from empty: fromPacket()
    int rc;
    std::string after;  // the target then
  } cases[] = {
      {"bytes behind the target's terminator", packetOf({m[0]}) + "tail", "", 0,
       packetOf({m[0], m[3], m[4]}) + "tail"},
      {"a lone byte behind the target's last message", packetOf({m[0]}, false) + "\x02", "", 0,
       packetOf({m[0], m[3], m[4]})},
      {"the target's last header cut short", packetOf({m[0]}, false) + cutHeader, "", toolkit::kReadFault,
       packetOf({m[0]}, false) + cutHeader},
      {"bytes behind the added terminator", packetOf({m[0]}), packetOf({m[3]}) + "rest", 0,
       packetOf({m[0], m[3]})},
      {"an added header cut short", packetOf({m[0]}), packetOf({m[3]}, false) + cutHeader, toolkit::kReadFault,
       packetOf({m[0]})},
      {"a lone byte behind the added", packetOf({m[0]}), packetOf({m[3]}, false) + "\x05", 0,
       packetOf({m[0], m[3]})},
      {"a bad type word among the added", packetOf({m[0]}), packetOf({m[3]}, false) + std::string("\x05\x00", 2),
       toolkit::kReadFault, packetOf({m[0]})},
  };
  for (const auto& c : cases) {
    const std::string to = dir.write("to.pkt", c.to);
    const std::string source = c.from.empty() ? from : dir.write("added.pkt", c.from);
    EXPECT_EQ(fido::appendPacket(source, to), c.rc) << c.name;
    EXPECT_EQ(read(to), c.after) << c.name;
  }
}

TEST_F(AppendTest, DamagedTargetIsNotAppendedTo) {
  const auto m = fiveMessages();
  const std::string from = fromPacket();
  // The length is given because the literal holds a NUL that would otherwise end it: 2 bytes and
  // the 4 of junk make 6. The bytes 07 00 stand where a message would start with 02 00 or the
  // terminator with 00 00.
  const std::string damaged = packetOf({m[0]}, false) + std::string("\x07\x00junk", 6);
  const std::string to = dir.write("to.pkt", damaged);
  EXPECT_EQ(fido::appendPacket(from, to), toolkit::kReadFault);
  EXPECT_EQ(read(to), damaged);
}

}  // namespace
