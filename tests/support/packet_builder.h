#pragma once
// Builders of valid FidoNet files as bytes, for readers' tests (which then break them on
// purpose) and for writers' tests (which compare against them).
//
//   std::string pkt =
//   PacketBuilder().message(PackedMessage().echo("TEST").line("Hello")).terminator().bytes();
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fido/records.h"

namespace testsupport {

// Lines joined with CR, the way message texts hold them ("a", "b" gives "a\rb\r").
std::string textOf(std::initializer_list<std::string_view> lines);

// One packed message; text is the raw text without its closing NUL.
struct PackedMessage {
  std::uint16_t origNode = 1, destNode = 2, origNet = 5020, destNet = 5020, attributes = 0, cost = 0;
  std::string dateTime = "01 Jan 24  12:00:00";
  std::string toName = "All", fromName = "Sender", subject = "Subject";
  std::string text;
  bool closingNul = true;

  PackedMessage& from(std::string name, std::uint16_t net, std::uint16_t node);
  PackedMessage& to(std::string name, std::uint16_t net, std::uint16_t node);
  PackedMessage& subj(std::string s);
  PackedMessage& date(std::string d);
  PackedMessage& attr(std::uint16_t a);
  // Starts the text with "AREA:tag".
  PackedMessage& echo(std::string_view tag);
  // Appends one line and its CR.
  PackedMessage& line(std::string_view text);
  // Appends a control line: 0x01, the text, CR.
  PackedMessage& kludge(std::string_view text);
  PackedMessage& noNul();
  // The bytes: type word 2, 32 fixed bytes, the three strings, the text and its NUL.
  std::string bytes() const;
};

class PacketBuilder {
 public:
  // A type 2+ header from 2:5020/1 to 2:5020/2, 24 Jan 2024 12:34:56, password "SECRET".
  PacketBuilder();
  PacketBuilder& header(const fido::PacketHeader& h);
  fido::PacketHeader& headerFields() { return header_; }
  PacketBuilder& message(const PackedMessage& m);
  PacketBuilder& terminator();  // the type word 0
  PacketBuilder& raw(std::string_view bytes);
  // The whole file; the header first.
  std::string bytes() const;
  std::size_t size() const { return fido::kPacketHeaderSize + body_.size(); }

 private:
  fido::PacketHeader header_;
  std::string body_;
};

// A stored message: the 190-byte header and the text (NUL closed unless noNul()).
class StoredMessageBuilder {
 public:
  StoredMessageBuilder();
  StoredMessageBuilder& from(std::string_view name, std::uint16_t net, std::uint16_t node);
  StoredMessageBuilder& to(std::string_view name, std::uint16_t net, std::uint16_t node);
  StoredMessageBuilder& subj(std::string_view s);
  StoredMessageBuilder& date(std::string_view d);
  StoredMessageBuilder& attr(std::uint16_t a);
  StoredMessageBuilder& line(std::string_view text);
  StoredMessageBuilder& kludge(std::string_view text);
  StoredMessageBuilder& noNul();
  fido::StoredMessageHeader& headerFields() { return header_; }
  std::string bytes() const;

 private:
  fido::StoredMessageHeader header_;
  std::string text_;
  bool closingNul_ = true;
};

// A private directory removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes bytes to name inside the directory; returns the full path.
  std::string write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

}  // namespace testsupport
