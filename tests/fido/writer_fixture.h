#pragma once
// The writers with no screen: a message list of the test's own (not the one in front), error texts
// collected, and helpers to load packets written by the builders, mark their messages and read back
// what was written. Includes only fido/, toolkit/ and the test's builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "fido/readers.h"
#include "fido/records.h"
#include "fido/writers.h"
#include "support/packet_builder.h"
#include "toolkit/files.h"
#include "toolkit/reporter.h"
#include "toolkit/status.h"

namespace writertest {

using testsupport::PackedMessage;
using testsupport::PacketBuilder;

// Five messages of a small packet, "m0" .. "m4".
inline std::vector<PackedMessage> fiveMessages() {
  std::vector<PackedMessage> m;
  for (int i = 0; i < 5; ++i) {
    PackedMessage p;
    p.from("Sender " + std::to_string(i), 5020, static_cast<std::uint16_t>(100 + i))
        .subj("m" + std::to_string(i));
    if (i % 2 == 0) p.echo("TEST");
    p.line("Text of message " + std::to_string(i)).line("--- end");
    m.push_back(p);
  }
  return m;
}
inline std::string packetOf(const std::vector<PackedMessage>& messages, bool terminator = true) {
  PacketBuilder b;
  for (const auto& m : messages) b.message(m);
  if (terminator) b.terminator();
  return b.bytes();
}
inline std::string readFile(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(toolkit::readWholeFile(path, bytes)) << path;
  return bytes;
}
// The subject in the header of the stored message at path; empty when it has no whole header.
inline std::string storedSubject(const std::string& path) {
  const std::string b = readFile(path);
  if (b.size() < fido::kStoredHeaderSize) return {};
  const auto* header = reinterpret_cast<const std::uint8_t*>(b.data());
  return fido::fieldText(fido::decodeStoredHeader(std::span<const std::uint8_t, fido::kStoredHeaderSize>(
                                                      header, fido::kStoredHeaderSize))
                             .subject);
}
// The names in a directory (scratch files included, so leftovers show).
inline std::vector<std::string> namesIn(const std::string& d) {
  std::vector<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(d)) names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class WriterTest : public ::testing::Test {
 protected:
  WriterTest() { toolkit::resetFileFaults(); }
  ~WriterTest() override {
    (void)fido::closeSource(list);
    toolkit::resetFileFaults();
  }

  fido::MessageListState& s() { return list; }
  fido::MessageEntry& msg(size_t i) { return *list.messageList.at(i); }
  // An empty list again (its file closed).
  void clearList() {
    (void)fido::closeSource(list);
    list = fido::MessageListState{};
  }

  // Writes and reads a packet into the list, in file order.
  std::string loadPacket(const std::string& name, const std::string& bytes) {
    const std::string path = dir.write(name, bytes);
    EXPECT_EQ(fido::readPacket(list, path), toolkit::kOk) << path;
    return path;
  }
  void mark(std::initializer_list<size_t> indices) {
    for (size_t i : indices) msg(i).mark = '*';
  }
  static std::string read(const std::string& path) { return readFile(path); }

  fido::MessageListState list;
  testsupport::TempDir dir;
  std::vector<std::string> errors;
  toolkit::CollectingReporter collected{errors};
  const toolkit::ReportTo reportTo{collected};
};

}  // namespace writertest
