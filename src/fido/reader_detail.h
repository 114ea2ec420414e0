#pragma once
// The packed-message loop of the packet reader, shared by readPacket and the salvage. Internal to
// fido/.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fido/readers.h"
#include "fido/records.h"
#include "toolkit/files.h"

namespace fido::detail {

// Reads packed messages one after another through the line reader: into list (its entries and
// its arena), or handed to sink (one reused entry). Reports nothing: run says where and why it
// stopped, and the caller decides what to tell.
class PacketReader {
 public:
  // salvaging: every entry gets its salvagedAt.
  PacketReader(toolkit::File& file, MessageListState& list, const PacketSink& sink, bool salvaging);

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
};

}  // namespace fido::detail
