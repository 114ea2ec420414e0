#pragma once
// Writes FidoNet packets for benchmarks and the demo packet: a packet header, packed messages,
// the closing type word. Random packets are deterministic for a given seed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fido/records.h"

namespace packetgen {

using toolkit::FidoAddress;

// One packed message; text is the whole message text with its lines ended by '\r' (no NUL).
struct Message {
  FidoAddress orig, dest;
  std::uint16_t attributes = 0;
  std::string dateTime;  // at most 19 characters (the field holds 20 with its NUL)
  std::string toName, fromName, subject;
  std::string text;
};

// A packet header of type 2+ from orig to dest, dated as given (month 0..11).
fido::PacketHeader makePacketHeader(const FidoAddress& orig, const FidoAddress& dest,
                                    const std::string& password, int year, int month, int day, int hour,
                                    int minute, int second);

// The bytes of one packed message (type word, fixed header, the three names, text, NUL).
void appendPackedMessage(std::string& out, const Message& m);

// A small deterministic generator of realistic messages: echomail and netmail, kludges,
// SEEN-BY and PATH, quotes, CP866 text, a few dates in the older weekday form.
class Generator {
 public:
  explicit Generator(std::uint64_t seed = 1) : state_(seed) {}
  Message next();

 private:
  std::uint64_t random();
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random() % n); }
  const char* pick(const std::vector<const char*>& from) { return from[below(from.size())]; }
  std::string personName();
  std::string dateText();
  void appendParagraph(std::string& text, bool cyrillic);
  void appendQuote(std::string& text, const std::string& initials);
  std::uint64_t state_;
  std::uint32_t serial_ = 0x5A000000;
};

// Writes a packet to a file: the header first, then messages, then the end word and close.
class PacketFile {
 public:
  PacketFile(const std::string& path, const fido::PacketHeader& header);
  ~PacketFile();
  PacketFile(const PacketFile&) = delete;
  PacketFile& operator=(const PacketFile&) = delete;
  bool ok() const { return file_ != nullptr && !failed_; }
  void add(const Message& m);
  // Writes the end word and closes; false on any write failure.
  bool finish();
  std::uint64_t bytesWritten() const { return written_; }

 private:
  void put(const std::string& bytes);
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

// Writes a generated packet of count messages; returns the file's size, or 0 on failure.
std::uint64_t writeGeneratedPacket(const std::string& path, std::size_t count, std::uint64_t seed = 1);

// Writes a netmail folder of count stored messages 1.msg ... count.msg into the existing
// directory dir (generated netmail: no area lines); false when a file cannot be written.
bool writeGeneratedFolder(const std::string& dir, std::size_t count, std::uint64_t seed = 7);

}  // namespace packetgen
