#pragma once
// The packed-message loop of the packet reader, shared by readPacket and the salvage, and the stored
// messages' header. Internal to fido/.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fido/control.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "toolkit/files.h"
#include "toolkit/text.h"

namespace fido::detail {

// Reads packed messages one after another through the line reader: into list (its entries and
// its arena), or handed to sink (one reused entry). Reports nothing: run says where and why it
// stopped, and the caller decides what to tell.
class PacketReader {
 public:
  // salvaging: every entry gets its salvagedAt.
  // lines: the line reader over file, the caller's.
  PacketReader(toolkit::File& file, toolkit::LineReader& lines, MessageListState& list, const PacketSink& sink,
               bool salvaging);

  // Reads from the type word at start until the terminator or a structure error. takeFirst: the
  // first type word is not looked at (the salvage found a plausible header behind a damaged one).
  // Throws std::bad_alloc; the entries made so far stay.
  PacketStop run(std::int64_t start, bool takeFirst);
  // Messages read by this reader, over all runs.
  std::size_t count() const { return count_; }

 private:
  MessageEntry& nextEntry();
  // One NUL-terminated header field as readZeroString reads it, of which out keeps keep bytes.
  void readField(toolkit::Text& out, size_t keep);
  void readText(MessageEntry& entry);
  // Whether the text that ends at end was closed by a NUL (and not by the end of the file).
  bool endedAtNul(std::int64_t end);

  toolkit::File& file_;
  toolkit::LineReader& lines_;
  MessageListState& list_;
  std::int64_t fileSize_;
  const PacketSink& sink_;
  bool salvaging_;
  std::size_t count_ = 0;
  MessageEntry reused_;
  toolkit::TextArena reusedTexts_;  // the reused entry's texts, emptied for each message
  toolkit::TextArena* texts_;       // where the entries' texts go
  std::string field_;  // reused for every field: no allocation per message
  std::optional<std::string_view> heldText_;  // the last text read, when it was held whole
  ControlParser parser_;
};

// The parts of one message the packet readers share.
// The packed header's fields into entry (its date into texts).
void takeFixedHeader(MessageEntry& entry, std::span<const std::uint8_t, kPackedHeaderSize> fixed,
                     toolkit::TextArena& texts);
// A header field (its bytes up to the NUL) as readZeroString keeps it: without carriage returns,
// at most keep bytes. scratch is reused.
void placeField(toolkit::Text& out, std::string_view bytes, size_t keep, toolkit::TextArena& texts,
                std::string& scratch);
// The control parser over a text held whole (at most kLineCapacity bytes, up to its NUL).
void parseHeldText(ControlParser& parser, std::string_view text, MessageEntry& entry, toolkit::TextArena* arena);
// The control parser over the lines next gives (next(line, more) as FIDOMSGGETVIEW), for a text
// not held whole: the lines of kLineCapacity pieces, as the line reader gives them.
template <typename NextLine>
void parseTextLines(ControlParser& parser, NextLine next, MessageEntry& entry, toolkit::TextArena* arena) {
  bool more = true;
  std::string_view line;  // valid until the next call
  for (int n = 0; next(line, more); ++n) {
    // The parser's own first test, here where it saves a call for the ordinary lines.
    if (!line.empty() && (line[0] == '\x01' || line[0] == ' ' || n == 0)) parser.parseLine(line, n, entry, arena);
    if (!more) break;
  }
}

// readPacketFormatted's reading of the messages from start (a type word) in s.sourceFile: in
// batches on worker threads, or through PacketReader (see FormattedReading).
PacketStop runFormatted(MessageListState& s, std::int64_t start, const MessageFormat& format, const StreamedFormat* streamed,
                        const FormattedWrite& write, bool needsText);

// readPacket's reading of the messages into the list: in batches on worker threads, or through
// PacketReader (see FormattedReading).
PacketStop runIntoList(MessageListState& s, std::int64_t start);

// The stored messages' header, shared by the stored-message reader and the folder scan.
// Reads the 190-byte header of the open source; false when fewer bytes arrive.
bool readStoredHeader(MessageListState& s);
void fillFromStoredHeader(MessageEntry& entry, const StoredMessageHeader& h, toolkit::TextArena& texts);

}  // namespace fido::detail
