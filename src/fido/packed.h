#pragma once
// The walk over the packed messages of a packet: one rule for where a message starts and where the
// messages stop, for the readers that go through the file and for those that hold its bytes.
// Internal to fido/.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fido/records.h"
#include "toolkit/files.h"
#include "toolkit/msgtext.h"

namespace fido::detail {

// What the bytes at a type word are: a message (its type word and fixed header held whole), too
// few bytes to tell yet, or where the messages stop.
enum class Found { Message, NeedMore, Stop };

// The rule at a type word: n bytes held at p, atEnd when the file has none behind them, offset
// the file offset of p. A type word 2 and a whole fixed header make a message; 0 is the
// terminator (MoreData when any byte follows it); any other word is BadType, and a file that ends
// inside the word or the header makes it Incomplete. anyType: the word is not looked at (a
// plausible header found behind a damaged one). A stop is set into stop (its kind, offset, type),
// its lastStart left as it was.
inline Found packedMessageAt(const unsigned char* p, std::size_t n, bool atEnd, std::int64_t offset, bool anyType,
                             PacketStop& stop) {
  const auto stopAs = [&](PacketStop::Kind kind) {
    stop.kind = kind;
    stop.offset = offset;
    return Found::Stop;
  };
  if (!anyType) {
    if (n < 2) return atEnd ? stopAs(PacketStop::Kind::Incomplete) : Found::NeedMore;
    const auto type = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    if (type == 0) {
      if (n < 3 && !atEnd) return Found::NeedMore;
      return stopAs(n >= 3 ? PacketStop::Kind::MoreData : PacketStop::Kind::End);
    }
    if (type != 2) {
      stop.type = type;
      return stopAs(PacketStop::Kind::BadType);
    }
  }
  if (n < kPackedHeaderSize) return atEnd ? stopAs(PacketStop::Kind::Incomplete) : Found::NeedMore;
  return Found::Message;
}

// The packed messages of a file one after another, through a line reader the caller holds: each
// message's type word offset and fixed header; the to, from and subject fields and the text (four
// NUL-ended strings) follow at the reader's position, for the caller to read or skip; at the end
// the PacketStop.
class PackedCursor {
 public:
  // From the type word at start.
  PackedCursor(toolkit::File& file, toolkit::LineReader& lines, std::int64_t start)
      : file_(file), lines_(lines) {
    seek(start);
  }

  // Goes on from offset (after the strings were read behind the reader's back).
  void seek(std::int64_t offset) { toolkit::FIDOMSGGETSTRSEEK(lines_, file_, offset, 0); }
  // The next message from the reader's position: true with its header read and the reader at its
  // to field; false at a stop (stop()). anyType as for packedMessageAt.
  bool next(bool anyType = false) {
    at_ = toolkit::FIDOMSGGETSTRTELL(lines_);
    const std::size_t got = toolkit::FIDOMSGGETBYTES(lines_, header_.data(), header_.size(), file_);
    if (packedMessageAt(header_.data(), got, got < header_.size(), at_, anyType, stop_) != Found::Message)
      return false;
    stop_.lastStart = at_;
    return true;
  }
  // Skips count NUL-ended strings; the number of NULs found before the end of the file.
  int skipStrings(int count);

  std::int64_t at() const { return at_; }  // the current message's type word
  const std::array<std::uint8_t, kPackedHeaderSize>& header() const { return header_; }  // with the type word
  std::int64_t tell() const { return toolkit::FIDOMSGGETSTRTELL(lines_); }
  // Where and why the walk stopped; its lastStart is the last message's type word (-1 none).
  const PacketStop& stop() const { return stop_; }
  toolkit::LineReader& lines() { return lines_; }
  toolkit::File& file() { return file_; }

 private:
  toolkit::File& file_;
  toolkit::LineReader& lines_;
  std::int64_t at_ = 0;
  std::array<std::uint8_t, kPackedHeaderSize> header_{};
  PacketStop stop_;
};

}  // namespace fido::detail
