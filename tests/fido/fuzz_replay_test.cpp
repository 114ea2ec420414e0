// Replays the packet fuzz seeds through the reader and the salvage: whole, cut at every length and
// with single bytes spoiled. Nothing may crash, hang or read outside a buffer (the sanitizers watch).
// The other targets (which reach the program's layers) replay in tests/app/fuzz_replay_test.cpp.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fido/salvage.h"
#include "fido_fixture.h"
#include "toolkit/status.h"

namespace {

namespace fs = std::filesystem;
using fidotest::ReaderTest;

class PacketFuzzCorpus : public ReaderTest {
 protected:
  int readWithTexts(const std::string& path) {
    const int rc = fido::readPacket(path);
    const size_t read = s().messageCount();
    fido::SalvageReport report;
    EXPECT_EQ(fido::salvageOpenPacket(report), toolkit::kOk);
    std::string bytes;
    for (auto& e : s().messageList) {
      s().currentMessage = e;
      EXPECT_EQ(fido::readMessageText(true, 30), toolkit::kOk);
      std::int64_t start = 0;
      EXPECT_EQ(fido::readMessageBytes(*e, start, bytes), toolkit::kOk);
      EXPECT_EQ(start, e->bodyOffset - 2);
    }
    messageCount = read;  // what the reader alone gave
    return rc;
  }
  size_t messageCount = 0;
};

TEST_F(PacketFuzzCorpus, SeedsReadAsExpectedAndMutationsNeverCrash) {
  const fs::path seeds = fs::path(CORVINA_SOURCE_DIR) / "fuzz/corpus/packet";
  ASSERT_TRUE(fs::is_directory(seeds));
  struct Expect {
    int rc;
    size_t messages;
    bool damaged;
  };
  const std::map<std::string, Expect> expected = {
      {"empty.pkt", {0, 0, false}},      {"echo.pkt", {0, 1, false}},
      {"netmail.pkt", {0, 1, false}},    {"two.pkt", {0, 2, true}},
      {"junk-behind.pkt", {0, 1, true}}, {"bad-separator.pkt", {0, 1, true}},
      {"cut-text.pkt", {0, 1, true}},    {"cut-fixed.pkt", {0, 1, true}},
      {"type3.pkt", {11, 0, false}},     {"long-line.pkt", {0, 1, false}},
  };
  int count = 0;
  for (const auto& entry : fs::directory_iterator(seeds)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = dir.write("seed.pkt", bytes);
    const int rc = readWithTexts(path);
    if (auto it = expected.find(name); it != expected.end()) {
      EXPECT_EQ(rc, it->second.rc);
      EXPECT_EQ(messageCount, it->second.messages);
      EXPECT_EQ(s().packetDamaged, it->second.damaged);
    }
    ++count;
    // Every cut (every 97th for the long seed) and spoiled bytes in the headers and kludges.
    const size_t step = bytes.size() > 2000 ? 97 : 1;
    for (size_t n = 0; n < bytes.size(); n += step) {
      (void)readWithTexts(dir.write("cut.pkt", bytes.substr(0, n)));
    }
    for (size_t i = 0; i < std::min<size_t>(bytes.size(), 160); ++i) {
      for (char c : {'\0', '\x01', '\r', '\xff', '('}) {
        std::string spoiled = bytes;
        spoiled[i] = c;
        (void)readWithTexts(dir.write("spoiled.pkt", spoiled));
      }
    }
  }
  EXPECT_GE(count, 10);
}

}  // namespace
