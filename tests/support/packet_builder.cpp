#include "support/packet_builder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

template <size_t N>
void putField(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  std::memcpy(field.data(), text.data(), std::min(text.size(), N));
}

}  // namespace

std::string textOf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) {
    out += l;
    out += '\r';
  }
  return out;
}

PackedMessage& PackedMessage::from(std::string name, std::uint16_t net, std::uint16_t node) {
  fromName = std::move(name);
  origNet = net;
  origNode = node;
  return *this;
}
PackedMessage& PackedMessage::to(std::string name, std::uint16_t net, std::uint16_t node) {
  toName = std::move(name);
  destNet = net;
  destNode = node;
  return *this;
}
PackedMessage& PackedMessage::subj(std::string s) {
  subject = std::move(s);
  return *this;
}
PackedMessage& PackedMessage::date(std::string d) {
  dateTime = std::move(d);
  return *this;
}
PackedMessage& PackedMessage::attr(std::uint16_t a) {
  attributes = a;
  return *this;
}
PackedMessage& PackedMessage::echo(std::string_view tag) {
  text.insert(0, "AREA:" + std::string(tag) + "\r");
  return *this;
}
PackedMessage& PackedMessage::line(std::string_view t) {
  text += t;
  text += '\r';
  return *this;
}
PackedMessage& PackedMessage::kludge(std::string_view t) {
  text += '\x01';
  return line(t);
}
PackedMessage& PackedMessage::noNul() {
  closingNul = false;
  return *this;
}

std::string PackedMessage::bytes() const {
  fido::PackedMessageHeader h;
  h.messageType = 2;
  h.origNode = origNode;
  h.destNode = destNode;
  h.origNet = origNet;
  h.destNet = destNet;
  h.attributes = attributes;
  h.cost = cost;
  putField(h.dateTime, dateTime);
  const auto fixed = fido::encodePackedHeader(h);
  std::string out(reinterpret_cast<const char*>(fixed.data()), fixed.size());
  out += toName;
  out += '\0';
  out += fromName;
  out += '\0';
  out += subject;
  out += '\0';
  out += text;
  if (closingNul) out += '\0';
  return out;
}

PacketBuilder::PacketBuilder() {
  header_.origNode = 1;
  header_.destNode = 2;
  header_.year = 2024;
  header_.month = 0;
  header_.day = 24;
  header_.hour = 12;
  header_.minute = 34;
  header_.second = 56;
  header_.packetType = 2;
  header_.origNet = 5020;
  header_.destNet = 5020;
  header_.qOrigZone = header_.origZone = 2;
  header_.qDestZone = header_.destZone = 2;
  header_.capabilityWord = 0x0001;
  header_.capabilityWordCopy = 0x0100;
  const char* password = "SECRET";
  std::memcpy(header_.password.data(), password, std::strlen(password));
}

PacketBuilder& PacketBuilder::header(const fido::PacketHeader& h) {
  header_ = h;
  return *this;
}
PacketBuilder& PacketBuilder::message(const PackedMessage& m) {
  body_ += m.bytes();
  return *this;
}
PacketBuilder& PacketBuilder::terminator() {
  body_.append(2, '\0');
  return *this;
}
PacketBuilder& PacketBuilder::raw(std::string_view bytes) {
  body_ += bytes;
  return *this;
}
std::string PacketBuilder::bytes() const {
  const auto head = fido::encodePacketHeader(header_);
  return std::string(reinterpret_cast<const char*>(head.data()), head.size()) + body_;
}

StoredMessageBuilder::StoredMessageBuilder() {
  from("Sender", 5020, 1).to("Addressee", 5020, 2).subj("Subject").date("01 Jan 24  12:00:00");
}
StoredMessageBuilder& StoredMessageBuilder::from(std::string_view name, std::uint16_t net,
                                                 std::uint16_t node) {
  putField(header_.fromUserName, name);
  header_.origNet = net;
  header_.origNode = node;
  return *this;
}
StoredMessageBuilder& StoredMessageBuilder::to(std::string_view name, std::uint16_t net, std::uint16_t node) {
  putField(header_.toUserName, name);
  header_.destNet = net;
  header_.destNode = node;
  return *this;
}
StoredMessageBuilder& StoredMessageBuilder::subj(std::string_view s) {
  putField(header_.subject, s);
  return *this;
}
StoredMessageBuilder& StoredMessageBuilder::date(std::string_view d) {
  putField(header_.dateTime, d);
  return *this;
}
StoredMessageBuilder& StoredMessageBuilder::attr(std::uint16_t a) {
  header_.attributes = a;
  return *this;
}
StoredMessageBuilder& StoredMessageBuilder::line(std::string_view t) {
  text_ += t;
  text_ += '\r';
  return *this;
}
StoredMessageBuilder& StoredMessageBuilder::kludge(std::string_view t) {
  text_ += '\x01';
  return line(t);
}
StoredMessageBuilder& StoredMessageBuilder::noNul() {
  closingNul_ = false;
  return *this;
}
std::string StoredMessageBuilder::bytes() const {
  const auto head = fido::encodeStoredHeader(header_);
  std::string out(reinterpret_cast<const char*>(head.data()), head.size());
  out += text_;
  if (closingNul_) out += '\0';
  return out;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvina-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
  const std::string full = path_ + "/" + std::string(name);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

}  // namespace testsupport
