// Every packet of the corpus copied to a new packet, to stored messages and back to a packet
// reads back with the same messages.
#include <ctime>
#include <filesystem>

#include "fido/store.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "writer_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace writertest;

struct Seen {
  std::string from, to, subject, date, text;
  std::uint16_t attributes;
};

// The messages of list with their texts as the file holds them.
std::vector<Seen> seen(fido::MessageListState& list) {
  std::vector<Seen> out;
  for (auto& e : list.messageList) {
    Seen s{e->fromName.str(), e->toName.str(), e->subject.str(), e->dateTime.str(), {}, e->attributes};
    EXPECT_EQ(fido::openMessageText(list, *e), 0);
    (void)fido::readText(list.sourceFile, s.text);
    list.store().closeText(list);
    out.push_back(std::move(s));
  }
  return out;
}

void selectAll(fido::MessageListState& list) {
  for (auto& e : list.messageList) e->mark = '*';
}

class RoundTripTest : public WriterTest {
 protected:
  std::string newPacketFromList(const std::string& path) {
    // A new packet's header as the Copy's Header dialog gives it, dated now.
    const fido::PacketHeader header = fido::newPacketHeader({}, std::time(nullptr));
    fido::Scratch scratch;
    EXPECT_EQ(fido::writePacket(s(), path, scratch, {true, &header, nullptr, {}}), 0);
    EXPECT_EQ(scratch.place(path, fido::Place::Replace), 0);
    return path;
  }
};

TEST_F(RoundTripTest, EveryCorpusPacketThroughPacketAndStoredMessages) {
  const std::string corpus = std::string(CORVINA_CORPUS_DIR) + "/pkt";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus";
  size_t files = 0, messages = 0;
  for (const auto& f : fs::recursive_directory_iterator(corpus)) {
    const std::string path = f.path().string();
    if (!f.is_regular_file() || !toolkit::equalNoCase(f.path().extension().string(), ".pkt")) continue;
    ASSERT_EQ(fido::readPacket(s(), path), toolkit::kOk) << path;
    auto expected = seen(s());
    // The writers end every text with CR before its NUL.
    for (auto& m : expected) {
      if (m.text.empty() || m.text.back() != '\r') m.text += '\r';
    }
    ++files;
    messages += expected.size();
    const auto compare = [&](const char* stage) {
      const auto got = seen(s());
      ASSERT_EQ(got.size(), expected.size()) << stage << " " << path;
      for (size_t i = 0; i < got.size(); ++i) {
        const auto where = std::string(stage) + " " + path + " #" + std::to_string(i);
        EXPECT_EQ(got[i].from, expected[i].from) << where;
        EXPECT_EQ(got[i].to, expected[i].to) << where;
        EXPECT_EQ(got[i].subject, expected[i].subject) << where;
        EXPECT_EQ(got[i].date, expected[i].date) << where;
        EXPECT_EQ(got[i].attributes, expected[i].attributes) << where;
        EXPECT_EQ(got[i].text, expected[i].text) << where;
      }
    };

    selectAll(s());
    const std::string copy = newPacketFromList(dir.path() + "/copy.pkt");
    ASSERT_EQ(fido::readPacket(s(), copy), toolkit::kOk) << path;
    EXPECT_FALSE(s().packetDamaged) << path;
    compare("packet");

    selectAll(s());
    const std::string folder = dir.path() + "/folder";
    fs::remove_all(folder);
    fs::create_directory(folder);
    std::string target = folder + "/1.msg";
    ASSERT_EQ(fido::writeStoredMessages(s(), target, {}), 0) << path;
    (void)fido::closeSource(s());
    // By number: the order they were written in.
    ASSERT_EQ(fido::scanNetmailFolder(s(), folder, {.sortByNumber = true}), toolkit::kOk);
    for (auto& e : s().messageList) e->fileName = folder + "/" + e->fileName;
    compare("stored");

    selectAll(s());
    const std::string back = newPacketFromList(dir.path() + "/back.pkt");
    ASSERT_EQ(fido::readPacket(s(), back), toolkit::kOk) << path;
    compare("back");
    (void)fido::closeSource(s());
    if (HasFailure()) return;
  }
  // Everything went through the test's own list: the one in front was never opened into.
  EXPECT_FALSE(fido::state().sourceFile.isOpen());
  EXPECT_TRUE(fido::state().messageList.empty());
  EXPECT_GT(files, 70u);
  EXPECT_GT(messages, 150u);
  EXPECT_TRUE(errors.empty() || errors.size() == 1u);  // the one damaged corpus packet
}

}  // namespace
