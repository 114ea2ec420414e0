// The on-disk records, field by field, and the derived header values; the list's entry store.
#include "fido/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fido::PacketHeader;

TEST(FidoRecords, PacketHeaderFieldsSitAtTheirOffsets) {
  std::array<std::uint8_t, fido::kPacketHeaderSize> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  const PacketHeader h = fido::decodePacketHeader(bytes);
  // Little-endian words: offset n holds n+1 low, n+2 high.
  auto word = [](int offset) { return static_cast<std::uint16_t>((offset + 1) | ((offset + 2) << 8)); };
  EXPECT_EQ(h.origNode, word(0));
  EXPECT_EQ(h.month, word(6));
  EXPECT_EQ(h.packetType, word(18));
  EXPECT_EQ(h.destNet, word(22));
  EXPECT_EQ(h.productCodeLow, 25);
  EXPECT_EQ(h.revisionMajor, 26);
  EXPECT_EQ(h.password[0], 27);
  EXPECT_EQ(h.password[7], 34);
  EXPECT_EQ(h.qOrigZone, word(34));
  EXPECT_EQ(h.capabilityWordCopy, word(40));
  EXPECT_EQ(h.productCodeHigh, 43);
  EXPECT_EQ(h.revisionMinor, 44);
  EXPECT_EQ(h.capabilityWord, word(44));
  EXPECT_EQ(h.origZone, word(46));
  EXPECT_EQ(h.destPoint, word(52));
  EXPECT_EQ(h.productData[3], 58);
  EXPECT_EQ(fido::encodePacketHeader(h), bytes);
}

TEST(FidoRecords, PackedAndStoredHeadersRoundTrip) {
  std::array<std::uint8_t, fido::kPackedHeaderSize> packed{};
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<std::uint8_t>(0x80 + i);
  const fido::PackedMessageHeader p = fido::decodePackedHeader(packed);
  EXPECT_EQ(p.messageType, 0x8180);
  EXPECT_EQ(p.attributes, 0x8B8A);
  EXPECT_EQ(static_cast<std::uint8_t>(p.dateTime[0]), 0x8E);
  EXPECT_EQ(fido::encodePackedHeader(p), packed);

  std::array<std::uint8_t, fido::kStoredHeaderSize> stored{};
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i * 7);
  const fido::StoredMessageHeader m = fido::decodeStoredHeader(stored);
  EXPECT_EQ(m.destNode, static_cast<std::uint16_t>(stored[166] | stored[167] << 8));
  EXPECT_EQ(m.attributes, static_cast<std::uint16_t>(stored[186] | stored[187] << 8));
  EXPECT_EQ(m.nextReply, static_cast<std::uint16_t>(stored[188] | stored[189] << 8));
  EXPECT_EQ(fido::encodeStoredHeader(m), stored);
}

TEST(FidoRecords, FullNameFieldDoesNotLeakIntoTheNext) {
  fido::StoredMessageHeader m;
  m.fromUserName.fill('A');
  m.toUserName.fill('\0');
  m.toUserName[0] = 'B';
  const auto decoded = fido::decodeStoredHeader(fido::encodeStoredHeader(m));
  EXPECT_EQ(fido::fieldText(decoded.fromUserName), std::string(36, 'A'));
  EXPECT_EQ(fido::fieldText(decoded.toUserName), "B");
}

TEST(FidoRecords, DerivedHeaderValues) {
  struct Case {
    const char* name;
    std::uint16_t qOrig, qDest, origZone, destZone, origNet, cap, capCopy;
    bool type2Plus, capValid;
  };
  const Case cases[] = {
      {"zone copies equal, no capability", 2, 3, 2, 3, 100, 0, 0, true, true},
      {"origNet 0xFFFF, copies differ", 1, 1, 2, 3, 0xFFFF, 0, 0, true, true},
      {"copies differ", 1, 3, 2, 3, 100, 0x0001, 0x0100, false, true},
      {"copy not swapped", 2, 2, 2, 2, 100, 0x0001, 0x0001, true, false},
  };
  for (const Case& c : cases) {
    PacketHeader h;
    h.qOrigZone = c.qOrig;
    h.qDestZone = c.qDest;
    h.origZone = c.origZone;
    h.destZone = c.destZone;
    h.origNet = c.origNet;
    h.capabilityWord = c.cap;
    h.capabilityWordCopy = c.capCopy;
    EXPECT_EQ(fido::isType2Plus(h), c.type2Plus) << c.name;
    EXPECT_EQ(fido::capabilityValid(h), c.capValid) << c.name;
  }
  PacketHeader h;
  h.productCodeLow = 0x34;
  h.productCodeHigh = 0x12;
  EXPECT_EQ(fido::productCode(h), 0x1234);
  h.password = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  EXPECT_EQ(fido::packetPassword(h), "ABCDEFGH");
  h.password = {'P', 'W', 0, 'X', 0, 0, 0, 0};
  EXPECT_EQ(fido::packetPassword(h), "PW");
  EXPECT_STREQ(fido::monthName(12), "Jan");
  EXPECT_STREQ(fido::monthName(11), "Dec");
  EXPECT_EQ(fido::attributeShortLabels(0x0103), "Pvt Cra Loc ");
  EXPECT_EQ(fido::attributeShortLabels(0x8000), "Urq ");
}

// Entries added one by one and blocks of entries made elsewhere, mixed: the list keeps the order
// they came in, and every entry stays where it was made while more come.
TEST(FidoRecords, EntriesAddedAndAdoptedStayPut) {
  fido::MessageListState list;
  std::vector<const fido::MessageEntry*> made;
  std::vector<std::string> subjects;
  int next = 0;
  const auto one = [&] {
    fido::MessageEntry& e = list.addEntry();
    list.place(e.subject, std::to_string(next));
    made.push_back(&e);
    subjects.push_back(std::to_string(next++));
  };
  const auto block = [&](std::size_t n) {
    auto entries = std::make_unique<fido::MessageEntry[]>(n);
    for (std::size_t i = 0; i < n; ++i) {
      entries[i].subject = std::to_string(next);
      made.push_back(&entries[i]);
      subjects.push_back(std::to_string(next++));
    }
    list.addEntries(std::move(entries), n);
  };
  block(3);  // the first block of the store
  for (int i = 0; i < 20; ++i) one();
  block(0);
  block(5);  // in the middle of a block being filled
  for (int i = 0; i < 40; ++i) one();
  block(1);
  ASSERT_EQ(list.messageCount(), made.size());
  EXPECT_EQ(list.entries.count(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(list.messageList[i], made[i]) << i;
    EXPECT_EQ(list.messageList[i]->subject, subjects[i]) << i;
  }
}

// Blocks taken one after another grow the list by doubling, not by a copy of it every block.
TEST(FidoRecords, AdoptedBlocksGrowTheListGeometrically) {
  fido::MessageListState list;
  int moves = 0;
  const fido::MessageEntry* const* at = nullptr;
  for (int i = 0; i < 4096; ++i) {
    list.addEntries(std::make_unique<fido::MessageEntry[]>(1), 1);
    if (list.messageList.data() != at) ++moves, at = list.messageList.data();
  }
  EXPECT_LE(moves, 14);
}

}  // namespace
