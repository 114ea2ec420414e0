#pragma once
// The salvage of a damaged packet: the messages behind the damage that the reader stopped at.
// No screen: it reports what it found, and its caller shows it.
#include <cstdint>
#include <span>
#include <vector>

#include "fido/readers.h"
#include "fido/records.h"
#include "toolkit/files.h"

namespace fido {

// Bytes a plausibility test looks at: the type word, the fixed header and the three strings with
// their NULs at their longest.
inline constexpr std::size_t kSalvageWindow = kPackedHeaderSize + 37 + 37 + 73;

// Whether a packed message plausibly starts at bytes[0] (bytes: up to kSalvageWindow bytes, fewer
// at the end of the file): type word 2 (unless typeWord is false), a date field in one of the two
// FidoNet forms or at least printable with their separators, and the three NUL-terminated names
// within their lengths (36, 36, 72), free of control characters.
bool plausibleMessageStart(std::span<const std::uint8_t> bytes, bool typeWord = true);

struct SalvageReport {
  std::size_t messages = 0;           // messages salvaged
  std::vector<std::int64_t> foundAt;  // the offset of each run of messages found
  std::vector<PacketStop> damages;    // the damage that ended each run (none for a clean end)
};

// Scans file from offset start on for the next plausible packed message start and reads messages
// from there with the packet reader, again behind every further damage, until the end of the file.
// damagedTypeAt: the offset of a damaged type word (-1 none); the message there is taken when the
// rest of its header is plausible. Each message gets its salvagedAt and goes to sink, or without
// one to the end of list.messageList (and of originalOrder when that is in use). 0, or 8 when
// memory ran out (the messages so far kept).
[[nodiscard]] int salvagePacket(MessageListState& list, toolkit::File& file, std::int64_t start,
                                std::int64_t damagedTypeAt, SalvageReport& report,
                                const PacketSink& sink = {});
[[nodiscard]] inline int salvagePacket(toolkit::File& file, std::int64_t start, std::int64_t damagedTypeAt,
                                       SalvageReport& report, const PacketSink& sink = {}) {
  return salvagePacket(state(), file, start, damagedTypeAt, report, sink);
}

// Where the salvage starts behind a reader's stop: inside the last message read (a message cut
// short may hide the next one's start), else at the first message.
std::int64_t salvageStart(const PacketStop& stop);
// The damaged type word to look behind for stop (-1 none).
std::int64_t damagedTypeWord(const PacketStop& stop);

// The salvage of list's open packet behind its packetStop, once: the messages join the list
// behind the others, salvaged and salvagedCount are set. Does nothing for a packet read whole or
// salvaged already. 0 or 8.
[[nodiscard]] int salvageOpenPacket(MessageListState& list, SalvageReport& report,
                                    const PacketSink& sink = {});
[[nodiscard]] inline int salvageOpenPacket(SalvageReport& report, const PacketSink& sink = {}) {
  return salvageOpenPacket(state(), report, sink);
}

// Where a message plausibly starts inside the last message read before list's unread rest (a text
// cut short hides the next message's start), -1 when none does or the packet was read whole.
std::int64_t hiddenMessageStart(const MessageListState& list, toolkit::File& file);

// Bytes [begin, end) of a file.
struct ByteSpan {
  std::int64_t begin = 0, end = 0;
  bool operator==(const ByteSpan&) const = default;
};

// The bytes of s's unread rest (s.unreadOffset to size) that no salvaged message of the list
// holds, in file order: what a rewrite keeps behind the kept messages. A salvaged message
// that is not kept is elsewhere already (a Move) or deleted, so its bytes are not kept either.
// Empty when the packet was read whole.
std::vector<ByteSpan> unclaimedRest(const MessageListState& s, std::int64_t size);

}  // namespace fido
