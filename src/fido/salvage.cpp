// The salvage: finding plausible packed messages behind a damage and reading them.
#include "fido/store.h"
#include "fido/salvage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fido/control.h"
#include "fido/reader_detail.h"
#include "toolkit/status.h"

namespace fido {

namespace {

// The scan reads the file in blocks this large, each with a window's overlap.
constexpr std::size_t kScanBlock = 256 * 1024;

// The date field: up to its NUL (at most 20 bytes) printable ASCII, with the blanks and colons of
// "DD MMM YY  HH:MM:SS" or "Www DD Mmm YY HH:MM". Digits and names are not required: a packer's
// odd month name or a blank for a leading zero must not cost the message.
bool plausibleDate(const std::uint8_t* d) {
  std::size_t n = 0;
  while (n < 20 && d[n] != 0) {
    if (d[n] < 0x20 || d[n] > 0x7E) return false;
    ++n;
  }
  const auto at = [&](std::size_t i, char c) { return i < n && d[i] == static_cast<std::uint8_t>(c); };
  const bool fts = n >= 16 && at(2, ' ') && at(6, ' ') && at(9, ' ') && at(10, ' ') && at(13, ':') &&
                   (n < 17 || at(16, ':'));
  const bool seadog = n >= 19 && at(3, ' ') && at(6, ' ') && at(10, ' ') && at(13, ' ') && at(16, ':');
  return fts || seadog;
}

// The next offset at or behind from where a message plausibly starts, -1 when none is left.
// takeFirst: it is the damaged type word's message (its type word is not looked at). until >= 0:
// only starts before it count.
std::int64_t findMessageStart(toolkit::File& file, std::int64_t from, std::int64_t damagedTypeAt,
                              std::vector<std::uint8_t>& buffer, bool& takeFirst, std::int64_t until = -1) {
  takeFirst = false;
  const std::int64_t size = until >= 0 ? std::min(until, file.size()) : file.size();
  buffer.resize(kScanBlock + kSalvageWindow);
  for (std::int64_t base = std::max<std::int64_t>(from, 0); base < size;
       base += static_cast<std::int64_t>(kScanBlock)) {
    const std::size_t got = file.readAt(base, buffer.data(), buffer.size());
    if (got == 0) break;
    // Candidates up to the block's end; the overlap behind it is only their window.
    const std::size_t limit =
        std::min<std::size_t>(got == buffer.size() ? kScanBlock : got, static_cast<std::size_t>(size - base));
    const std::uint8_t* p = buffer.data();
    const auto window = [&](std::size_t i) {
      return std::span<const std::uint8_t>(p + i, std::min(kSalvageWindow, got - i));
    };
    for (std::size_t i = 0; i < limit;) {
      const void* hit = std::memchr(p + i, 0x02, limit - i);
      const std::size_t next =
          hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p) : limit;
      const std::int64_t relaxed = damagedTypeAt - base;
      if (relaxed >= static_cast<std::int64_t>(i) && relaxed <= static_cast<std::int64_t>(next) &&
          relaxed < static_cast<std::int64_t>(limit)) {
        if (plausibleMessageStart(window(static_cast<std::size_t>(relaxed)), false)) {
          takeFirst = true;
          return damagedTypeAt;
        }
        if (relaxed == static_cast<std::int64_t>(next)) {  // the strict test would fail as well
          i = next + 1;
          continue;
        }
      }
      if (next == limit) break;
      if (plausibleMessageStart(window(next), true)) return base + static_cast<std::int64_t>(next);
      i = next + 1;
    }
  }
  return -1;
}

}  // namespace

bool plausibleMessageStart(std::span<const std::uint8_t> bytes, bool typeWord) {
  if (bytes.size() < kPackedHeaderSize + 3) return false;
  if (typeWord && (bytes[0] != 2 || bytes[1] != 0)) return false;
  if (!plausibleDate(bytes.data() + 14)) return false;
  std::size_t at = kPackedHeaderSize;
  for (const std::size_t longest : {36u, 36u, 72u}) {
    std::size_t n = 0;
    for (;; ++n) {
      if (at + n >= bytes.size() || n > longest) return false;
      const std::uint8_t c = bytes[at + n];
      if (c == 0) break;
      if (c < 0x20 || c == 0x7F) return false;
    }
    at += n + 1;
  }
  return true;
}

std::int64_t salvageStart(const PacketStop& stop) {
  return stop.lastStart >= 0 ? stop.lastStart + 1 : stop.offset;
}

std::int64_t damagedTypeWord(const PacketStop& stop) {
  return stop.kind == PacketStop::Kind::BadType || stop.kind == PacketStop::Kind::MoreData ? stop.offset : -1;
}

int salvagePacket(MessageListState& s, toolkit::File& file, std::int64_t start, std::int64_t damagedTypeAt,
                  SalvageReport& report, const PacketSink& sink) {
  const std::size_t before = s.messageList.size();
  // originalOrder is in use when it holds the list; the salvaged messages then join it too.
  const bool ordered = !sink && !s.originalOrder.empty() && s.originalOrder.size() == before;
  int rc = toolkit::kOk;
  detail::PacketReader reader(file, s.textReader, s, sink, true);
  try {
    std::vector<std::uint8_t> buffer;
    std::int64_t from = start;
    for (;;) {
      bool takeFirst = false;
      const std::int64_t found = findMessageStart(file, from, damagedTypeAt, buffer, takeFirst);
      if (found < 0) break;
      report.foundAt.push_back(found);
      const PacketStop stop = reader.run(found, takeFirst);
      if (stop.kind == PacketStop::Kind::End) break;
      report.damages.push_back(stop);
      // Always onward: the next start lies behind this one.
      from = std::max(stop.lastStart, found) + 1;
      damagedTypeAt = damagedTypeWord(stop);
    }
    if (ordered) {
      for (std::size_t i = before; i < s.messageList.size(); ++i) s.originalOrder.push_back(s.messageList[i]);
    }
  } catch (const std::bad_alloc&) {
    // an order that misses entries is not used (sort.cpp checks its size)
    rc = toolkit::kNoMemory;
  }
  report.messages = sink ? reader.count() : s.messageList.size() - before;
  return rc;
}

int salvageOpenPacket(MessageListState& s, SalvageReport& report, const PacketSink& sink) {
  if (!s.packetDamaged || s.salvaged || !s.store().can(StoreAbility::PacketHeader) || !s.sourceFile.isOpen())
    return toolkit::kOk;
  const int rc =
      salvagePacket(s, s.sourceFile, salvageStart(s.packetStop), damagedTypeWord(s.packetStop), report, sink);
  s.salvaged = true;
  s.salvagedCount = report.messages;
  return rc;
}

std::int64_t hiddenMessageStart(const MessageListState& s, toolkit::File& file) {
  if (s.unreadOffset < 0 || s.packetStop.lastStart < 0) return -1;
  std::vector<std::uint8_t> buffer;
  bool takeFirst = false;
  return findMessageStart(file, s.packetStop.lastStart + 1, -1, buffer, takeFirst, s.unreadOffset);
}

std::vector<ByteSpan> unclaimedRest(const MessageListState& s, std::int64_t size) {
  std::vector<ByteSpan> rest;
  if (s.unreadOffset < 0 || s.unreadOffset >= size) return rest;
  std::vector<ByteSpan> claimed;
  for (const auto& e : s.messageList)
    if (e->salvagedAt >= 0 && e->salvagedEnd > e->salvagedAt)
      claimed.push_back({e->salvagedAt, e->salvagedEnd});
  // Salvaged runs may overlap (a cut message swallows the next one's header) and begin before the
  // unread rest (inside the last message read).
  std::sort(claimed.begin(), claimed.end(),
            [](const ByteSpan& a, const ByteSpan& b) { return a.begin < b.begin; });
  std::int64_t at = s.unreadOffset;
  for (const ByteSpan& c : claimed) {
    if (c.begin > at) rest.push_back({at, std::min(c.begin, size)});
    at = std::max(at, c.end);
    if (at >= size) break;
  }
  if (at < size) rest.push_back({at, size});
  return rest;
}

}  // namespace fido
