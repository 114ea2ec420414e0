// The packet writer: new packets, appending to a packet, and the rewrite of the open packet.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "fido/store.h"
#include "fido/packed.h"
#include "fido/readers.h"
#include "fido/salvage.h"
#include "fido/writers.h"
#include "toolkit/msgtext.h"
#include "toolkit/status.h"

namespace fido {

PacketHeader newPacketHeader(const PacketHeaderValues& v, std::time_t now) {
  std::tm t{};
  localtime_r(&now, &t);
  const auto u16 = [](int x) { return static_cast<std::uint16_t>(x); };
  fido::PacketHeader h{};
  h.origNode = u16(v.sender.node);
  h.destNode = u16(v.addressee.node);
  h.year = u16(t.tm_year + 1900);
  h.month = u16(t.tm_mon);  // 0 = January
  h.day = u16(t.tm_mday);
  h.hour = u16(t.tm_hour);
  h.minute = u16(t.tm_min);
  h.second = u16(std::min(t.tm_sec, 59));
  h.baud = 0;
  h.packetType = 2;
  h.origNet = v.sender.point != 0 ? 0xFFFF : u16(v.sender.net);
  h.destNet = u16(v.addressee.net);
  h.productCodeLow = 0xFE;
  h.revisionMajor = CORVINA_VERSION_MAJOR;
  h.password.fill(0);
  std::copy_n(v.password.begin(), std::min<size_t>(v.password.size(), h.password.size()), h.password.begin());
  h.qOrigZone = h.origZone = u16(v.sender.zone);
  h.qDestZone = h.destZone = u16(v.addressee.zone);
  h.auxNet = v.sender.point != 0 ? u16(v.sender.net) : 0;
  h.capabilityWordCopy = 0x0100;
  h.productCodeHigh = 0;
  h.revisionMinor = CORVINA_VERSION_MINOR;
  h.capabilityWord = 0x0001;
  h.origPoint = u16(v.sender.point);
  h.destPoint = u16(v.addressee.point);
  h.productData = {'N', 'U', 'B', 'A'};
  return h;
}

namespace {

void putWord(std::array<std::uint8_t, fido::kPackedHeaderSize>& b, size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

int writePackedMessage(MessageListState& st, MessageEntry& entry, toolkit::File& out, bool& ok, bool verbatim) {
  toolkit::File& src = st.sourceFile;
  std::array<std::uint8_t, fido::kPackedHeaderSize> fixed{};
  if (!st.store().filePerMessage()) {
    if (!src.seek(entry.bodyOffset, 0) || src.read(fixed.data() + 2, fixed.size() - 2) < fixed.size() - 2) {
      fido::reportError("%s", toolkit::Status::readErrorText(shortPath(st.sourcePath)).c_str());
      return toolkit::kReadFault;
    }
    putWord(fixed, 0, 2);
    putWord(fixed, 10, entry.attributes);
    ok = ok && out.write(fixed.data(), fixed.size());
    (void)copyStrings(src, out, 3, ok);
    (void)openMessageText(st, entry);
    copyText(src, out, ok, verbatim);
    return toolkit::kOk;
  }
  if (const int rc = openMessageText(st, entry); rc != toolkit::kOk) return rc;
  const fido::StoredMessageHeader& h = st.storedHeader;
  fido::PackedMessageHeader p;
  p.messageType = 2;
  p.origNode = h.origNode;
  p.destNode = h.destNode;
  p.origNet = h.origNet;
  p.destNet = h.destNet;
  p.attributes = entry.attributes;
  p.cost = h.cost;
  p.dateTime = h.dateTime;
  fixed = fido::encodePackedHeader(p);
  ok = ok && out.write(fixed.data(), fixed.size());
  for (const std::string& s :
       {fido::fieldText(h.toUserName), fido::fieldText(h.fromUserName), fido::fieldText(h.subject)}) {
    ok = ok && out.write(s.data(), s.size() + 1);  // with its NUL
  }
  copyText(src, out, ok);
  (void)fido::closeSource(st);
  return toolkit::kOk;
}

int writePacket(MessageListState& st, const std::string& target, Scratch& out, const PacketWrite& how) {
  const bool newPacket = how.newPacket;
  const Replacements* replacements = how.replacements;
  const auto showWriteProgress = [&](int n) {
    if (how.progress) how.progress(n);
  };
  if (!out.create(directoryOf(target), target)) return toolkit::kOpenFailed;
  toolkit::File& f = out.file();
  std::array<std::uint8_t, fido::kPacketHeaderSize> header{};
  if (how.header) {
    header = fido::encodePacketHeader(*how.header);
  } else if (!(st.sourceFile.seek(0, 0) &&
               st.sourceFile.read(header.data(), header.size()) == header.size())) {
    // Its bytes as on disk, else as read.
    header = fido::encodePacketHeader(st.packetHeader);
  }
  bool ok = f.write(header.data(), header.size());
  int result = toolkit::kOk;
  int count = 0;
  // The last message read before a damage, in a rewrite without a salvage: a text the damage cut
  // short ended inside the next message's type word, so its bytes go out as they were, with no CR
  // put between them and the rest; when it goes, the rest begins where that message was hidden.
  const bool salvaged = !newPacket && std::any_of(st.messageList.begin(), st.messageList.end(),
                                                  [](const auto& e) { return e->salvagedAt >= 0; });
  const MessageEntry* beforeDamage = nullptr;
  if (!newPacket && !salvaged && st.unreadOffset >= 0 && st.packetStop.lastStart >= 0) {
    for (const MessageEntry* e : st.messageList)
      if (e->salvagedAt < 0 && e->bodyOffset == st.packetStop.lastStart + 2) beforeDamage = e;
  }
  bool beforeDamageKept = false;
  // An edit keeps the messages where they are in the file: file order, not the list's sort (also
  // a sort chosen in the dialog, which keeps no load order).
  std::vector<fido::MessageEntry*> order(st.messageList.begin(), st.messageList.end());
  if (replacements)
    std::stable_sort(order.begin(), order.end(), [](const fido::MessageEntry* a, const fido::MessageEntry* b) {
      return a->bodyOffset < b->bodyOffset;
    });
  for (size_t i = 0; ok && i < order.size(); ++i) {
    fido::MessageEntry& e = *order[i];
    if (!replacements && selected(e) != newPacket) continue;
    showWriteProgress(count++);
    if (replacements) {
      if (const auto it = replacements->find(&e); it != replacements->end()) {
        ok = f.write(it->second);
        continue;
      }
    }
    beforeDamageKept = beforeDamageKept || &e == beforeDamage;  // an edited one is new bytes: not kept
    if ((result = writePackedMessage(st, e, f, ok, &e == beforeDamage)) != toolkit::kOk) break;
  }
  // The unread rest of a damaged packet follows the kept messages byte for byte: nothing that was
  // on disk is lost by the rewrite. Without one the packet ends with its terminator. After a
  // salvage the kept salvaged messages are written above, so the rest keeps only the bytes no
  // salvaged message holds, behind a terminator: each byte once, and the messages read whole.
  if (result == toolkit::kOk && ok) {
    std::vector<fido::ByteSpan> rest =
        newPacket ? std::vector<fido::ByteSpan>() : fido::unclaimedRest(st, st.sourceFile.size());
    if (beforeDamage && !beforeDamageKept && !rest.empty()) {
      if (const std::int64_t hidden = fido::hiddenMessageStart(st, st.sourceFile); hidden >= 0)
        rest.insert(rest.begin(), fido::ByteSpan{hidden, st.unreadOffset});
    }
    if (salvaged || rest.empty()) ok = f.write("\0\0", 2);
    for (const fido::ByteSpan& span : rest) {
      if (!ok) break;
      ok = f.appendFrom(st.sourceFile, span.begin, span.end - span.begin);
    }
  }
  showWriteProgress(-1);
  if (result != toolkit::kOk) {
    out.discard();
    return result;
  }
  if (!ok) {
    out.reportWriteError();
    out.discard();
    return toolkit::kWriteFault;
  }
  return toolkit::kOk;
}

// ---- appending

namespace {

// Where a walk over packed messages stopped at damage, not at a terminator or a clean end: a type
// word neither 0 nor 2, or a header the end of the file cut short (a lone byte behind the last
// message is no damage: no type word begins there).
bool damagedStop(const PacketStop& stop, std::int64_t fileSize) {
  return stop.kind == PacketStop::Kind::BadType ||
         (stop.kind == PacketStop::Kind::Incomplete && fileSize - stop.offset >= 2);
}

// Where the messages of a packet end: where an append puts the new ones.
struct AppendPoint {
  std::int64_t position = 0;  // the terminator, or where the messages stop without one
  int missingNuls = 0;        // the NULs a message cut short by the end of the file lacks
  bool terminated = false;    // a terminator stands at position (bytes may follow it)
};

// Walks the messages of to behind its header; false when they end in damage.
bool findAppendPoint(toolkit::File& to, AppendPoint& point) {
  toolkit::LineReader lines;
  detail::PackedCursor cursor(to, lines, fido::kPacketHeaderSize);
  while (cursor.next()) {
    if (const int found = cursor.skipStrings(4); found < 4) {  // three header strings and the text
      // Cut short: the missing NULs close it before the new messages.
      point.missingNuls = 4 - found;
      point.position = cursor.tell();
      return true;
    }
  }
  const PacketStop& stop = cursor.stop();
  if (damagedStop(stop, to.size())) return false;
  point.position = stop.offset;
  point.terminated = stop.kind != PacketStop::Kind::Incomplete;
  return true;
}

// Copies the messages of from behind its header to out, up to its terminator or end; false when
// they end in damage. A failed write clears ok.
bool copyPackedMessages(toolkit::File& from, toolkit::File& out, bool& ok) {
  toolkit::LineReader lines;
  detail::PackedCursor cursor(from, lines, fido::kPacketHeaderSize);
  while (cursor.next()) {
    ok = ok && out.write(cursor.header().data(), cursor.header().size());
    // The strings are copied from the file itself; the walk goes on behind them.
    (void)from.seek(cursor.tell(), 0);
    (void)copyStrings(from, out, 3, ok);
    copyText(from, out, ok);
    if (!ok) return true;
    cursor.seek(from.tell());
  }
  return !damagedStop(cursor.stop(), from.size());
}

}  // namespace

int appendPacket(const std::string& fromPath, const std::string& toPathGiven) {
  const std::string toPath = toolkit::resolveLink(toPathGiven);
  toolkit::File from = toolkit::File::open(fromPath, toolkit::OpenMode::Read);
  if (!from.isOpen()) {
    fido::reportError("%s", withCause("Can't open file '%s'", fromPath, errno).c_str());
    return toolkit::kOpenFailed;
  }
  // Held under its lock until its new copy has replaced it: no other instance writes it meanwhile.
  toolkit::File to = toolkit::File::open(toPath, toolkit::OpenMode::ReadWrite);
  if (!to.isOpen()) {
    fido::reportError("%s", withCause("Can't open file '%s'", toPathGiven, errno).c_str());
    return toolkit::kOpenFailed;
  }
  if (!to.lockWrite()) {
    fido::reportError("%s\nIt is open in another program.",
                      toolkit::Status::openErrorText(shortPath(toPathGiven)).c_str());
    return toolkit::kOpenFailed;
  }
  const toolkit::File::Identity before = to.identity();
  std::array<std::uint8_t, fido::kPacketHeaderSize> header{};
  if (from.read(header.data(), header.size()) < header.size()) {
    fido::reportError("%s", toolkit::Status::readErrorText(shortPath(fromPath)).c_str());
    return toolkit::kReadFault;
  }
  if (to.read(header.data(), header.size()) < header.size()) {
    fido::reportError("%s", toolkit::Status::readErrorText(shortPath(toPathGiven)).c_str());
    return toolkit::kReadFault;
  }

  AppendPoint point;
  if (!findAppendPoint(to, point)) {
    // A damaged packet is not appended to: the reader would never reach what follows.
    fido::reportError("%s", toolkit::Status::readErrorText(shortPath(toPathGiven)).c_str());
    return toolkit::kReadFault;
  }
  const std::int64_t oldSize = to.size();
  const std::int64_t position = point.position;

  // The whole new target in a scratch file beside it: its old messages (copied in the kernel),
  // the new ones, the terminator. The target is replaced only by a whole, durable copy, so at
  // every moment it is the old file or the new one, also when the program is killed.
  Scratch scratch;
  if (!scratch.create(directoryOf(toPath), toPathGiven)) return toolkit::kOpenFailed;
  toolkit::File& out = scratch.file();
  bool ok = out.appendFrom(to, 0, position);
  if (ok && point.missingNuls > 0) ok = out.write("\0\0\0\0", static_cast<size_t>(point.missingNuls));
  int result = toolkit::kOk;
  if (!copyPackedMessages(from, out, ok)) {
    fido::reportError("%s", toolkit::Status::readErrorText(shortPath(fromPath)).c_str());
    result = toolkit::kReadFault;
  }
  if (result == toolkit::kOk && ok) ok = out.write("\0\0", 2);
  // Bytes behind the old terminator are no messages the reader shows, but they stay on disk.
  if (result == toolkit::kOk && ok && point.terminated && oldSize > position + 2)
    ok = out.appendFrom(to, position + 2, oldSize - position - 2);
  (void)from.close();
  if (result != toolkit::kOk) return result;
  if (!ok) {
    scratch.reportWriteError();
    return toolkit::kWriteFault;
  }
  if (const int rc = scratch.finish(); rc != toolkit::kOk) return rc;
  // A program that writes without locks may have changed it meanwhile: its bytes are not lost.
  if (!(toolkit::identityOf(toPath) == before)) {
    fido::reportError("The file '%s' was changed by another program; nothing was written.",
                      shortPath(toPathGiven).c_str());
    return toolkit::kWriteFault;
  }
  const int placed = replaceHeldFile(to, toPath, scratch, true);
  (void)to.close();
  return placed;
}

}  // namespace fido
