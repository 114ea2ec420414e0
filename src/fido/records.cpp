// The three on-disk records, decoded and encoded field by field (little-endian).
#include "fido/records.h"

#include <algorithm>
#include <cstring>

namespace fido {

namespace {

// A cursor over a fixed record: every field is taken in order, so offsets follow from sizes.
class Reader {
 public:
  // The reader checks no bounds: the fixed-extent spans of the decoders guarantee the size, so the
  // fields a decoder takes must not add up to more than its record.
  explicit Reader(const std::uint8_t* bytes) : p_(bytes) {}
  std::uint16_t u16() {
    // Assembled byte by byte, so neither the host's byte order nor the alignment of the buffer
    // matters: 0x34 0x12 gives 0x1234.
    const std::uint16_t v = static_cast<std::uint16_t>(p_[0] | (p_[1] << 8));
    p_ += 2;
    return v;
  }
  std::uint8_t u8() { return *p_++; }
  template <typename T, size_t N>
  void bytes(std::array<T, N>& out) {
    // N counts elements but is used as a byte count, so T must be one byte wide.
    std::memcpy(out.data(), p_, N);
    p_ += N;
  }

 private:
  const std::uint8_t* p_;
};

// The counterpart of Reader: it puts fields down in call order, low byte first, and likewise
// checks no bounds.
class Writer {
 public:
  explicit Writer(std::uint8_t* bytes) : p_(bytes) {}
  void u16(std::uint16_t v) {
    p_[0] = static_cast<std::uint8_t>(v & 0xFF);
    p_[1] = static_cast<std::uint8_t>(v >> 8);
    p_ += 2;
  }
  void u8(std::uint8_t v) { *p_++ = v; }
  template <typename T, size_t N>
  void bytes(const std::array<T, N>& in) {
    std::memcpy(p_, in.data(), N);
    p_ += N;
  }

 private:
  std::uint8_t* p_;
};

}  // namespace

// The order of the calls is the file layout: twelve words put productCodeLow at offset 24 and
// password at 26. Moving, adding or dropping one call shifts every field behind it. Values are
// taken as they are; nothing is validated here.
PacketHeader decodePacketHeader(std::span<const std::uint8_t, kPacketHeaderSize> bytes) {
  Reader r(bytes.data());
  PacketHeader h;
  h.origNode = r.u16();
  h.destNode = r.u16();
  h.year = r.u16();
  h.month = r.u16();
  h.day = r.u16();
  h.hour = r.u16();
  h.minute = r.u16();
  h.second = r.u16();
  h.baud = r.u16();
  h.packetType = r.u16();
  h.origNet = r.u16();
  h.destNet = r.u16();
  h.productCodeLow = r.u8();
  h.revisionMajor = r.u8();
  r.bytes(h.password);
  h.qOrigZone = r.u16();
  h.qDestZone = r.u16();
  h.auxNet = r.u16();
  h.capabilityWordCopy = r.u16();
  h.productCodeHigh = r.u8();
  h.revisionMinor = r.u8();
  h.capabilityWord = r.u16();
  h.origZone = r.u16();
  h.destZone = r.u16();
  h.origPoint = r.u16();
  h.destPoint = r.u16();
  r.bytes(h.productData);
  return h;
}

// Must name the fields in exactly the order of decodePacketHeader, so that a header read and
// written back keeps its bytes, productData included.
std::array<std::uint8_t, kPacketHeaderSize> encodePacketHeader(const PacketHeader& h) {
  std::array<std::uint8_t, kPacketHeaderSize> out{};
  Writer w(out.data());
  w.u16(h.origNode);
  w.u16(h.destNode);
  w.u16(h.year);
  w.u16(h.month);
  w.u16(h.day);
  w.u16(h.hour);
  w.u16(h.minute);
  w.u16(h.second);
  w.u16(h.baud);
  w.u16(h.packetType);
  w.u16(h.origNet);
  w.u16(h.destNet);
  w.u8(h.productCodeLow);
  w.u8(h.revisionMajor);
  w.bytes(h.password);
  w.u16(h.qOrigZone);
  w.u16(h.qDestZone);
  w.u16(h.auxNet);
  w.u16(h.capabilityWordCopy);
  w.u8(h.productCodeHigh);
  w.u8(h.revisionMinor);
  w.u16(h.capabilityWord);
  w.u16(h.origZone);
  w.u16(h.destZone);
  w.u16(h.origPoint);
  w.u16(h.destPoint);
  w.bytes(h.productData);
  return out;
}

std::string packetPassword(const PacketHeader& h) {
  // The field has no NUL when the password fills it, so the length is bounded by the array as
  // well.
  size_t n = 0;
  while (n < h.password.size() && h.password[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(h.password.data()), n);
}

std::uint16_t productCode(const PacketHeader& h) {
  // The two halves lie apart in the header; high 1 and low 2 give 258.
  return static_cast<std::uint16_t>(h.productCodeHigh * 256 + h.productCodeLow);
}

bool capabilityValid(const PacketHeader& h) {
  // The copy holds the same word with its bytes exchanged: capabilityWord 0x0001 matches a copy of
  // 0x0100. Two zero words match too, so true does not mean that any capability is set.
  const auto swapped =
      static_cast<std::uint16_t>(((h.capabilityWordCopy & 0xFF) << 8) | (h.capabilityWordCopy >> 8));
  return h.capabilityWord == swapped;
}

bool isType2Plus(const PacketHeader& h) {
  // Either both zone pairs agree, which includes pairs that are all zero, or origNet is 0xFFFF,
  // which is enough even when the zones differ.
  return (h.qOrigZone == h.origZone && h.qDestZone == h.destZone) || h.origNet == 0xFFFF;
}

std::uint16_t packetOrigZone(const PacketHeader& h) {
  // Zero counts as not given, so the other zone field steps in; the result is still 0 when both
  // are empty.
  return h.origZone != 0 ? h.origZone : h.qOrigZone;
}

std::uint16_t packetDestZone(const PacketHeader& h) {
  return h.destZone != 0 ? h.destZone : h.qDestZone;
}

void storeZone(std::uint16_t& main, std::uint16_t& copy, std::uint16_t zone) {
  // Zone 0 leaves both fields untouched, so an unknown zone cannot wipe out a known one; otherwise
  // the two are kept equal.
  if (zone != 0) {
    main = zone;
    copy = zone;
  }
}

// The type word belongs to the record, so the span must begin at it, not behind it; dateTime
// follows at offset 14.
PackedMessageHeader decodePackedHeader(std::span<const std::uint8_t, kPackedHeaderSize> bytes) {
  Reader r(bytes.data());
  PackedMessageHeader h;
  h.messageType = r.u16();
  h.origNode = r.u16();
  h.destNode = r.u16();
  h.origNet = r.u16();
  h.destNet = r.u16();
  h.attributes = r.u16();
  h.cost = r.u16();
  r.bytes(h.dateTime);
  return h;
}

std::array<std::uint8_t, kPackedHeaderSize> encodePackedHeader(const PackedMessageHeader& h) {
  std::array<std::uint8_t, kPackedHeaderSize> out{};
  Writer w(out.data());
  w.u16(h.messageType);
  w.u16(h.origNode);
  w.u16(h.destNode);
  w.u16(h.origNet);
  w.u16(h.destNet);
  w.u16(h.attributes);
  w.u16(h.cost);
  w.bytes(h.dateTime);
  return out;
}

// The texts are copied whole, with whatever lies behind their NUL. The order within the pairs is
// not uniform: destNode, destZone and destPoint come before their orig fields, but origNet comes
// before destNet.
StoredMessageHeader decodeStoredHeader(std::span<const std::uint8_t, kStoredHeaderSize> bytes) {
  Reader r(bytes.data());
  StoredMessageHeader h;
  r.bytes(h.fromUserName);
  r.bytes(h.toUserName);
  r.bytes(h.subject);
  r.bytes(h.dateTime);
  h.timesRead = r.u16();
  h.destNode = r.u16();
  h.origNode = r.u16();
  h.cost = r.u16();
  h.origNet = r.u16();
  h.destNet = r.u16();
  h.destZone = r.u16();
  h.origZone = r.u16();
  h.destPoint = r.u16();
  h.origPoint = r.u16();
  h.replyTo = r.u16();
  h.attributes = r.u16();
  h.nextReply = r.u16();
  return h;
}

// Keeps the mixed pair order of decodeStoredHeader; a swap here would exchange sender and
// addressee addresses in the file.
std::array<std::uint8_t, kStoredHeaderSize> encodeStoredHeader(const StoredMessageHeader& h) {
  std::array<std::uint8_t, kStoredHeaderSize> out{};
  Writer w(out.data());
  w.bytes(h.fromUserName);
  w.bytes(h.toUserName);
  w.bytes(h.subject);
  w.bytes(h.dateTime);
  w.u16(h.timesRead);
  w.u16(h.destNode);
  w.u16(h.origNode);
  w.u16(h.cost);
  w.u16(h.origNet);
  w.u16(h.destNet);
  w.u16(h.destZone);
  w.u16(h.origZone);
  w.u16(h.destPoint);
  w.u16(h.origPoint);
  w.u16(h.replyTo);
  w.u16(h.attributes);
  w.u16(h.nextReply);
  return out;
}

std::string attributeShortLabels(std::uint16_t attributes) {
  std::string out;
  // Labels come out from the lowest bit up, each followed by a space, so a non-empty result ends
  // in one. Bits beyond the table are ignored.
  for (size_t bit = 0; bit < kAttributeShort.size(); ++bit) {
    if (attributes & (1u << bit)) {
      out += kAttributeShort[bit];
      out += ' ';
    }
  }
  return out;
}

namespace {

// Returns the pointer itself by reference, so that ListScope can redirect it; until then it points
// to the one list that lives as long as the program.
MessageListState*& front() {
  static MessageListState whole;
  static MessageListState* in = &whole;
  return in;
}

}  // namespace

MessageListState& state() {
  return *front();
}

// Saves the list in front before replacing it, so scopes can nest if they end in reverse order.
// The list must outlive the scope, since only its address is kept.
ListScope::ListScope(MessageListState& list) : previous_(front()) {
  front() = &list;
}

ListScope::~ListScope() {
  front() = previous_;
}

void EntryStore::grow() {
  // Blocks grow with the list, so that a small one takes little.
  capacity_ = std::clamp<std::size_t>(count_ / 4, 16, 4096);
  // The entries sit in blocks held by pointer, so enlarging blocks_ moves no entry and the
  // addresses in messageList stay valid. With 1000 entries the new block holds 250; below 64 it
  // holds 16.
  blocks_.push_back(std::make_unique<MessageEntry[]>(capacity_));
  used_ = 0;
}

void EntryStore::adopt(std::unique_ptr<MessageEntry[]> block, std::size_t n) {
  if (n == 0) return;
  // In front of the block being filled, which stays the last.
  const auto at = blocks_.empty() ? blocks_.end() : blocks_.end() - 1;
  blocks_.insert(at, std::move(block));
  if (blocks_.size() == 1) used_ = capacity_ = n;  // full: the next add starts a block
  count_ += n;
}

MessageEntry& MessageListState::addEntry() {
  // Room first, so that nothing is half-added when it throws.
  if (messageList.size() == messageList.capacity())
    messageList.reserve(std::max<std::size_t>(16, 2 * messageList.size()));
  MessageEntry& entry = entries.add();
  // Cannot reallocate, as the room was made above.
  messageList.push_back(&entry);
  return entry;
}

void MessageListState::addEntries(std::unique_ptr<MessageEntry[]> block, std::size_t n) {
  if (messageList.size() + n > messageList.capacity())  // room first: nothing half-added
    messageList.reserve(std::max(messageList.size() + n, 2 * messageList.size()));
  MessageEntry* const first = block.get();
  entries.adopt(std::move(block), n);
  for (std::size_t i = 0; i < n; ++i) messageList.push_back(first + i);
}

MessageEntry& MessageListState::addEntry(MessageEntry&& entry) {
  // The entry is moved into a slot of the store, so callers must go on with the returned
  // reference, not with their argument.
  MessageEntry& added = addEntry();
  added = std::move(entry);
  return added;
}

void clearMessageState(MessageListState& s) {
  s.sourceFile.close();
  s.sourceFile = toolkit::File();
  s.messageList.clear();
  s.messageList.shrink_to_fit();
  s.originalOrder.clear();
  s.originalOrder.shrink_to_fit();
  s.entries.clear();
  s.texts.clear();
  s.currentMessage = nullptr;
  s.heldStore.reset();
  s.jamBase.clear();
  s.jamModCounter = 0;
  s.readOnly = false;
  s.packetDamaged = false;
  s.packetStop = PacketStop();
  s.salvaged = false;
  s.salvagedCount = 0;
  s.markedCount = 0;
  s.sourcePath.clear();
  s.sourceRealPath.clear();
  s.sourceIdentity = {};
  s.storedIdentities.clear();
  s.changedOnDisk = false;
  s.readOnlyCause = 0;
  s.unreadOffset = -1;
  s.packetHeader = PacketHeader();
  s.storedHeader = StoredMessageHeader();
  s.textLines.clear();
  s.textLines.shrink_to_fit();
}

}  // namespace fido
