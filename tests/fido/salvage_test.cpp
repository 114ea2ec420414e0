// The salvage behind a packet's damage: packets broken on purpose, the messages that must come
// back, and none made of bytes that were no message.
#include "fido/salvage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>

#include "fido_fixture.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace {

namespace fs = std::filesystem;
using fidotest::ReaderTest;
using testsupport::PackedMessage;
using testsupport::PacketBuilder;

// A damaged packet put together piece by piece, remembering where each message starts.
class Layout {
 public:
  Layout() : bytes_(PacketBuilder().bytes()) {}
  // Message `subject`, whole.
  Layout& msg(const std::string& subject) { return add(subject, message(subject).bytes(), true); }
  // Message `subject` cut after n bytes (no NUL).
  Layout& cut(const std::string& subject, size_t n) {
    return add(subject, message(subject).bytes().substr(0, n), false);
  }
  // Message `subject` with the type word given.
  Layout& typed(const std::string& subject, std::uint16_t type) {
    std::string b = message(subject).bytes();
    b[0] = static_cast<char>(type & 0xFF);
    b[1] = static_cast<char>(type >> 8);
    return add(subject, b, true);
  }
  Layout& raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  Layout& terminator() { return raw(std::string(2, '\0')); }

  static PackedMessage message(const std::string& subject) {
    return PackedMessage()
        .from("Sender of " + subject, 5020, 11)
        .subj(subject)
        .kludge("MSGID: 2:5020/11 " + subject)
        .line("The text of " + subject + ", with a date 01 Jan 24  12:00:00 in it.")
        .line("Second line");
  }

  const std::string& bytes() const { return bytes_; }
  std::int64_t at(const std::string& subject) const { return at_.at(subject); }
  bool intact(const std::string& subject) const { return intact_.at(subject); }

 private:
  Layout& add(const std::string& subject, const std::string& b, bool whole) {
    at_[subject] = static_cast<std::int64_t>(bytes_.size());
    intact_[subject] = whole;
    bytes_ += b;
    return *this;
  }
  std::string bytes_;
  std::map<std::string, std::int64_t> at_;
  std::map<std::string, bool> intact_;
};

std::string junk(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random() & 0xFF);
  return s;
}

// Text lines that quote a message header's pieces (names, dates, subjects), without a NUL.
std::string quotingText(size_t n) {
  std::string s;
  while (s.size() < n)
    s += "\x02 01 Jan 24  12:00:00 All\rSender of m9\r\x01MSGID: 2:5020/11 m9\r > Subject m9\r";
  return s.substr(0, n);
}

struct DamageCase {
  const char* name;
  Layout layout;
  std::vector<std::string> read;      // subjects read before the damage
  std::vector<std::string> salvaged;  // subjects that must come back, in order
  size_t damages;                     // further damages the salvage met
};

std::vector<DamageCase> damageCases() {
  const size_t m = Layout::message("m2").bytes().size();
  std::vector<DamageCase> cases;
  cases.push_back({"a message cut in its text",
                   Layout().msg("m1").cut("m2", m / 2).msg("m3").msg("m4").terminator(),
                   {"m1", "m2"},
                   {"m3", "m4"},
                   0});
  cases.push_back({"a message cut in its names",
                   Layout().msg("m1").cut("m2", 40).msg("m3").msg("m4").terminator(),
                   {"m1", "\x0b"},  // m2's names run into m3's header
                   {"m3", "m4"},
                   0});
  cases.push_back({"a zero type word followed by more messages",
                   Layout().msg("m1").raw(std::string(2, '\0')).msg("m2").msg("m3").terminator(),
                   {"m1"},
                   {"m2", "m3"},
                   0});
  cases.push_back({"a message's type word made zero",
                   Layout().msg("m1").typed("m2", 0).msg("m3").terminator(),
                   {"m1"},
                   {"m2", "m3"},
                   0});
  cases.push_back({"a message's type word damaged",
                   Layout().msg("m1").typed("m2", 0x0302).msg("m3").terminator(),
                   {"m1"},
                   {"m2", "m3"},
                   0});
  cases.push_back({"1 KB of junk between two messages",
                   Layout().msg("m1").raw(junk(1024, 1)).msg("m2").msg("m3").terminator(),
                   {"m1"},
                   {"m2", "m3"},
                   0});
  cases.push_back({"4 KB of junk between two messages",
                   Layout().msg("m1").raw(junk(4096, 2)).msg("m2").terminator(),
                   {"m1"},
                   {"m2"},
                   0});
  cases.push_back({"2 KB of text bytes between two messages",
                   Layout().msg("m1").raw(quotingText(2048)).msg("m2").terminator(),
                   {"m1"},
                   {"m2"},
                   0});
  cases.push_back({"1 KB of zeros between two messages",
                   Layout().msg("m1").raw(std::string(1024, '\0')).msg("m2").terminator(),
                   {"m1"},
                   {"m2"},
                   0});
  cases.push_back({"two damages",
                   Layout()
                       .msg("m1")
                       .raw(junk(1500, 3))
                       .msg("m2")
                       .cut("m3", m - 20)
                       .msg("m4")
                       .raw(junk(3000, 4))
                       .msg("m5")
                       .terminator(),
                   {"m1"},
                   {"m2", "m3", "m4", "m5"},
                   2});
  cases.push_back({"the first message's header destroyed",
                   Layout()
                       .raw(junk(40, 5))
                       .raw(Layout::message("m1").bytes().substr(40))
                       .msg("m2")
                       .msg("m3")
                       .terminator(),
                   {},
                   {"m2", "m3"},
                   0});
  cases.push_back({"zeros behind the terminator",
                   Layout().msg("m1").msg("m2").terminator().raw(std::string(512, '\0')),
                   {"m1", "m2"},
                   {},
                   0});
  cases.push_back({"two packets one behind the other",
                   Layout().msg("m1").terminator().raw(PacketBuilder().bytes()).msg("m2").terminator(),
                   {"m1"},
                   {"m2"},
                   0});
  cases.push_back({"a cut message at the end of the file",
                   Layout().msg("m1").raw(std::string("\x05\x00", 2)).msg("m2").cut("m3", m - 10),
                   {"m1"},
                   {"m2", "m3"},
                   1});
  return cases;
}

class SalvageTest : public ReaderTest {};

TEST_F(SalvageTest, MessagesBehindTheDamageComeBack) {
  for (const DamageCase& c : damageCases()) {
    SCOPED_TRACE(c.name);
    fido::clearMessageState();
    errors.clear();
    const std::string path = dir.write("d.pkt", c.layout.bytes());
    ASSERT_EQ(fido::readPacket(path), toolkit::kOk);
    ASSERT_TRUE(s().packetDamaged);
    std::vector<std::string> read;
    for (const auto& e : s().messageList) read.push_back(e->subject.str());
    EXPECT_EQ(read, c.read);
    const size_t before = s().messageCount();

    fido::SalvageReport report;
    ASSERT_EQ(fido::salvageOpenPacket(report), toolkit::kOk);
    EXPECT_EQ(errors.size(), 1u);  // the reader's own; the salvage reports nothing itself
    EXPECT_TRUE(s().salvaged);
    EXPECT_EQ(s().salvagedCount, c.salvaged.size());
    EXPECT_EQ(report.messages, c.salvaged.size());
    EXPECT_EQ(report.damages.size(), c.damages);
    std::vector<std::string> salvaged;
    for (size_t i = before; i < s().messageCount(); ++i) {
      const fido::MessageEntry& e = msg(i);
      salvaged.push_back(e.subject.str());
      SCOPED_TRACE(e.subject);
      ASSERT_TRUE(c.layout.intact(e.subject.str()) || e.subject == "m3");
      EXPECT_EQ(e.salvagedAt, c.layout.at(e.subject.str()));
      EXPECT_EQ(e.bodyOffset, e.salvagedAt + 2);
      EXPECT_EQ(e.fromName, "Sender of " + e.subject);
      if (c.layout.intact(e.subject.str())) {
        const PackedMessage original = Layout::message(e.subject.str());
        EXPECT_EQ(e.size, static_cast<std::int32_t>(original.text.size()));
        EXPECT_EQ(c.layout.bytes().substr(static_cast<size_t>(e.textOffset), original.text.size()),
                  original.text);
      }
    }
    EXPECT_EQ(salvaged, c.salvaged);
    for (size_t i = 0; i < before; ++i) EXPECT_EQ(msg(i).salvagedAt, -1);

    // Once only: a second call adds nothing.
    fido::SalvageReport again;
    ASSERT_EQ(fido::salvageOpenPacket(again), toolkit::kOk);
    EXPECT_EQ(again.messages, 0u);
    EXPECT_EQ(s().messageCount(), before + c.salvaged.size());
  }
}

TEST_F(SalvageTest, PacketReadWholeHasNothingToSalvage) {
  const std::string path = dir.write("w.pkt", Layout().msg("m1").msg("m2").terminator().bytes());
  ASSERT_EQ(fido::readPacket(path), toolkit::kOk);
  fido::SalvageReport report;
  ASSERT_EQ(fido::salvageOpenPacket(report), toolkit::kOk);
  EXPECT_FALSE(s().salvaged);
  EXPECT_EQ(s().messageCount(), 2u);
  EXPECT_TRUE(report.foundAt.empty());
}

TEST_F(SalvageTest, FromAnyOffsetToASink) {
  // The core function on its own: any start offset, messages handed over in file order.
  const Layout layout = Layout().msg("m1").raw(junk(700, 6)).msg("m2").msg("m3").terminator();
  const std::string path = dir.write("o.pkt", layout.bytes());
  toolkit::File file = toolkit::File::open(path, toolkit::OpenMode::Read);
  ASSERT_TRUE(file.isOpen());
  std::vector<std::pair<std::string, std::int64_t>> seen;
  fido::SalvageReport report;
  ASSERT_EQ(fido::salvagePacket(
                file, layout.at("m2") + 1, -1, report,
                [&](const fido::MessageEntry& e, auto) { seen.emplace_back(e.subject, e.salvagedAt); }),
            toolkit::kOk);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int64_t>>{{"m3", layout.at("m3")}}));
  EXPECT_EQ(s().messageCount(), 0u);  // a sink keeps nothing in the list

  seen.clear();
  fido::SalvageReport fromStart;
  ASSERT_EQ(fido::salvagePacket(
                file, 0, -1, fromStart,
                [&](const fido::MessageEntry& e, auto) { seen.emplace_back(e.subject, e.salvagedAt); }),
            toolkit::kOk);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(fromStart.foundAt, (std::vector<std::int64_t>{layout.at("m1"), layout.at("m2")}));
}

// A load order the caller keeps (a sort's "Unsorted") gets the salvaged messages behind; one that
// does not hold the whole list is left alone. With the program's sort: tests/select/salvage_order_test.cpp.
TEST_F(SalvageTest, SalvagedMessagesJoinTheLoadOrder) {
  const std::string path =
      dir.write("s.pkt", Layout().msg("m1").raw(junk(300, 7)).msg("m2").terminator().bytes());
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "load order kept" : "none");
    fido::clearMessageState();
    ASSERT_EQ(fido::readPacket(path), toolkit::kOk);
    ASSERT_EQ(s().messageCount(), 1u);
    if (kept) s().originalOrder = s().messageList;
    fido::SalvageReport report;
    ASSERT_EQ(fido::salvageOpenPacket(report), toolkit::kOk);
    ASSERT_EQ(s().messageCount(), 2u);
    ASSERT_EQ(s().originalOrder.size(), kept ? 2u : 0u);
    if (kept) {
      EXPECT_EQ(s().originalOrder[1]->subject, "m2");
    }
  }
}

// The raw view's bytes: from the header to the NUL that ends the text, or to the end of the file.
TEST_F(SalvageTest, MessageBytesFromHeaderToNul) {
  const std::string first = PackedMessage().subj("a").line("one").bytes();
  const std::string last = PackedMessage().subj("b").line("two").noNul().bytes();
  const std::string packet = PacketBuilder().bytes() + first + last;
  ASSERT_EQ(fido::readPacket(dir.write("r.pkt", packet)), toolkit::kOk);
  ASSERT_EQ(s().messageCount(), 2u);
  std::int64_t start = -1;
  std::string bytes;
  ASSERT_EQ(fido::readMessageBytes(msg(0), start, bytes), toolkit::kOk);
  EXPECT_EQ(start, static_cast<std::int64_t>(fido::kPacketHeaderSize));
  EXPECT_EQ(bytes, first);
  ASSERT_EQ(fido::readMessageBytes(msg(1), start, bytes), toolkit::kOk);
  EXPECT_EQ(start, static_cast<std::int64_t>(fido::kPacketHeaderSize + first.size()));
  EXPECT_EQ(bytes, last);  // the text ran to the end of the file

  const std::string stored = testsupport::StoredMessageBuilder().line("text").bytes();
  fido::clearMessageState();
  ASSERT_EQ(fido::readStoredMessage(dir.write("1.msg", stored + "behind the NUL")), toolkit::kOk);
  ASSERT_EQ(fido::readMessageBytes(msg(0), start, bytes), toolkit::kOk);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(bytes, stored);
  std::remove((dir.path() + "/1.msg").c_str());
  EXPECT_EQ(fido::readMessageBytes(msg(0), start, bytes), toolkit::kOpenFailed);
  EXPECT_EQ(errors.back().substr(0, 16), "Can't open file ");
}

TEST(SalvagePlausibility, WhatLooksLikeAMessageStart) {
  const std::string good = Layout::message("x").bytes();
  const auto with = [&](size_t at, std::string_view bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  std::string longName = PackedMessage().to(std::string(36, 'T'), 1, 1).bytes();
  std::string tooLong = PackedMessage().to(std::string(37, 'T'), 1, 1).bytes();
  std::string longSubject = PackedMessage().subj(std::string(72, 'S')).bytes();
  std::string tooLongSubject = PackedMessage().subj(std::string(73, 'S')).bytes();
  struct Case {
    const char* name;
    std::string bytes;
    bool typeWord;
    bool plausible;
  };
  const std::vector<Case> cases = {
      {"a message", good, true, true},
      {"type word 3", with(0, "\x03"), true, false},
      {"type word 3, type not looked at", with(0, "\x03"), false, true},
      {"SEAdog date", with(14, std::string("Mon  1 Jan 24 12:00\0", 20)), true, true},
      {"date of the right shape, odd letters", with(14, "1x Foo 2y  1z:0q:5w"), true, true},
      {"date without seconds", with(14, std::string("01 Jan 24  12:00\0\0\0\0", 20)), true, true},
      {"date separators in the wrong places", with(14, "01-Jan-24  12:00:00"), true, false},
      {"date with a control byte", with(14, "01 Jan 24\t 12:00:00"), true, false},
      {"date of zeros", with(14, std::string(20, '\0')), true, false},
      {"date shifted by two", with(14, "  01 Jan 24  12:00:"), true, false},
      {"to-name of 36", longName, true, true},
      {"to-name of 37", tooLong, true, false},
      {"subject of 72", longSubject, true, true},
      {"subject of 73", tooLongSubject, true, false},
      {"control byte in a name", with(34, "\x01ll"), true, false},
      {"names cut by the end of the file", good.substr(0, 40), true, false},
      {"a header alone", good.substr(0, fido::kPackedHeaderSize), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string window = c.bytes.substr(0, fido::kSalvageWindow);
    EXPECT_EQ(fido::plausibleMessageStart(
                  std::span(reinterpret_cast<const std::uint8_t*>(window.data()), window.size()), c.typeWord),
              c.plausible);
  }
}

// Every corpus packet with one byte changed at 100 random offsets each: the messages that reading
// lost behind the damage come back through the salvage, and none comes back wrong (a salvaged
// message always starts where an original one did, with its fields, unless the changed byte lies
// inside it).
TEST_F(SalvageTest, CorpusPacketsWithAByteChanged) {
  const fs::path corpus = fs::path(CORVINA_CORPUS_DIR) / "pkt";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus";
  struct Original {
    std::int64_t end;
    std::string from, to, subject, date, area;
    std::int32_t size;
    std::uint16_t attributes;
  };
  const auto fields = [](const fido::MessageEntry& e) {
    return Original{e.textOffset + e.size, e.fromName.str(), e.toName.str(), e.subject.str(),
                    e.dateTime.str(),      e.area.str(),     e.size,         e.attributes};
  };
  const auto same = [](const Original& a, const Original& b) {
    return a.end == b.end && a.from == b.from && a.to == b.to && a.subject == b.subject && a.date == b.date &&
           a.area == b.area && a.size == b.size && a.attributes == b.attributes;
  };
  std::mt19937 random(21);
  size_t flips = 0, damaged = 0, lostIntact = 0, backIntact = 0, hitBack = 0, wrong = 0;
  for (const auto& f : fs::recursive_directory_iterator(corpus)) {
    if (!f.is_regular_file() || !toolkit::equalNoCase(f.path().extension().string(), ".pkt")) continue;
    const std::string path = f.path().string();
    std::string bytes;
    {
      toolkit::File in = toolkit::File::open(path, toolkit::OpenMode::Read);
      bytes.resize(static_cast<size_t>(in.size()));
      ASSERT_EQ(in.readAt(0, bytes.data(), bytes.size()), bytes.size());
    }
    fido::clearMessageState();
    ASSERT_EQ(fido::readPacket(path, {.quickView = false}), toolkit::kOk) << path;
    std::map<std::int64_t, Original> originals;  // by the offset of the type word
    for (const auto& e : s().messageList) originals[e->bodyOffset - 2] = fields(*e);

    // One copy, its byte changed and put back in place: rewriting a file per case would wait for
    // the disk each time.
    const std::string brokenPath = dir.write("flip.pkt", bytes);
    const int fd = ::open(brokenPath.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    char changed = 0;
    size_t at = 0;
    for (int n = 0; n < 100; ++n) {
      if (n > 0) {
        ASSERT_EQ(::pwrite(fd, &bytes[at], 1, static_cast<off_t>(at)), 1);
      }
      at = random() % bytes.size();
      changed = static_cast<char>(bytes[at] ^ static_cast<char>(1 + random() % 255));
      ASSERT_EQ(::pwrite(fd, &changed, 1, static_cast<off_t>(at)), 1);
      ++flips;
      fido::clearMessageState();
      errors.clear();
      if (fido::readPacket(brokenPath, {.quickView = false}) != toolkit::kOk || !s().packetDamaged) continue;
      ++damaged;
      std::map<std::int64_t, bool> readBack;
      for (const auto& e : s().messageList) {
        const auto o = originals.find(e->bodyOffset - 2);
        if (o != originals.end() && same(o->second, fields(*e))) readBack[o->first] = true;
      }
      const size_t before = s().messageCount();
      fido::SalvageReport report;
      ASSERT_EQ(fido::salvageOpenPacket(report), toolkit::kOk);
      std::map<std::int64_t, bool> salvaged;
      for (size_t i = before; i < s().messageCount(); ++i) {
        const fido::MessageEntry& e = msg(i);
        const auto o = originals.find(e.salvagedAt);
        const bool hit = o != originals.end() && static_cast<std::int64_t>(at) >= o->first &&
                         static_cast<std::int64_t>(at) <= o->second.end;
        if (o == originals.end() || (!hit && !same(o->second, fields(e)))) {
          ++wrong;
          ADD_FAILURE() << path << " byte 0x" << std::hex << at << ": salvaged at 0x" << e.salvagedAt << " "
                        << e.subject;
          continue;
        }
        salvaged[o->first] = true;
      }
      for (const auto& [start, o] : originals) {
        if (readBack.count(start)) continue;
        const bool hit = static_cast<std::int64_t>(at) >= start && static_cast<std::int64_t>(at) <= o.end;
        if (hit) {
          hitBack += salvaged.count(start);
        } else {
          ++lostIntact;
          backIntact += salvaged.count(start);
        }
      }
    }
    ::close(fd);
  }
  EXPECT_EQ(wrong, 0u);
  std::printf(
      "[ figures  ] %zu changed bytes, %zu damaged packets; intact messages lost behind the damage: "
      "%zu, came back: %zu; damaged messages that came back: %zu\n",
      flips, damaged, lostIntact, backIntact, hitBack);
}

}  // namespace
