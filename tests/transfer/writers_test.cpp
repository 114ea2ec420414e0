// The writers as the commands run them: the overwrite prompt of the stored-message writer and the
// rewrite of the open packet (their screen-free core is tested in tests/fido/writers_test.cpp).
#include "toolkit/status.h"
#include "transfer_fixture.h"

namespace {

using namespace transfertest;
using testsupport::StoredMessageBuilder;

// Runs the stored-message writer and the packet rewrite on messages loaded into the global list,
// then checks the files left in a temporary folder. A test loads and marks its messages, queues
// the key that answers the prompt, and only then calls the writer, which takes its answer from
// that key script. The packet tests use the base fixture directly and queue no keys.
class StoredWriterTest : public TransferTest {
 protected:
  // Three messages of a packet, all selected.
  void loadThree() {
    auto m = fiveMessages();
    m.resize(3);
    loadPacket("in.pkt", packetOf(m));
    mark({0, 1, 2});
  }
  static std::string subjectOf(const std::string& path) { return writertest::storedSubject(path); }
};

// Only 6.msg exists beforehand, so m0 goes to 5.msg unasked, the queued key answers for m1, and m2
// takes 7.msg unasked.
TEST_F(StoredWriterTest, OverwriteAsksAgainAtTheNextExistingFile) {
  loadThree();
  dir.write("6.msg", "old six");
  term->key(toolkit::keyForChar('o'));  // at 6.msg: Overwrite
  std::string target = dir.path() + "/5.msg";
  ASSERT_EQ(transfer::writeStoredMessages(target, " Copy "), 0);
  EXPECT_TRUE(term->scriptDone());  // one question only
  EXPECT_EQ(subjectOf(dir.path() + "/5.msg"), "m0");
  EXPECT_EQ(subjectOf(dir.path() + "/6.msg"), "m1");
  EXPECT_EQ(subjectOf(dir.path() + "/7.msg"), "m2");
  // The target is passed by reference and comes back one number past the last file written.
  EXPECT_EQ(target, dir.path() + "/8.msg");
}

// The first name is already taken, so the prompt comes at once; one NextFree answer passes over
// both 5 and 6 and serves all three messages.
TEST_F(StoredWriterTest, NextFreeSkipsEveryExistingName) {
  loadThree();
  dir.write("5.msg", "five");
  dir.write("6.msg", "six");
  term->key(keys::Enter);  // the prompt starts on NextFree
  std::string target = dir.path() + "/5.msg";
  ASSERT_EQ(transfer::writeStoredMessages(target, " Copy "), 0);
  EXPECT_EQ(read(dir.path() + "/5.msg"), "five");
  EXPECT_EQ(read(dir.path() + "/6.msg"), "six");
  EXPECT_EQ(subjectOf(dir.path() + "/7.msg"), "m0");
  EXPECT_EQ(subjectOf(dir.path() + "/8.msg"), "m1");
  EXPECT_EQ(subjectOf(dir.path() + "/9.msg"), "m2");
  EXPECT_EQ(namesIn(dir.path()).size(), 6u);  // in.pkt and five messages, no scratch file left
}

// The number is counted up as a value, not as two digits: 99 is followed by 100 and 101.
TEST_F(StoredWriterTest, NumbersGrowPastNinetyNineAndCancelStops) {
  loadThree();
  std::string target = dir.path() + "/99.msg";
  ASSERT_EQ(transfer::writeStoredMessages(target, " Copy "), 0);
  for (const char* n : {"/99.msg", "/100.msg", "/101.msg"})
    EXPECT_TRUE(toolkit::fileExists(dir.path() + n)) << n;

  term->key(toolkit::keyForChar('c'));
  // The first call created 100.msg, so this one meets the prompt and the queued key cancels it.
  target = dir.path() + "/100.msg";
  EXPECT_EQ(transfer::writeStoredMessages(target, " Copy "), -1);
}

TEST_F(StoredWriterTest, TargetThatIsASelectedSourceIsRefused) {
  StoredMessageBuilder sm;
  sm.from("A", 1, 2).line("text");
  const std::string path = dir.write("1.msg", sm.bytes());
  ASSERT_EQ(fido::readStoredMessage(path), toolkit::kOk);
  mark({0});
  term->key(toolkit::keyForChar('o'));  // Overwrite 1.msg: itself
  std::string target = path;
  EXPECT_NE(transfer::writeStoredMessages(target, " Move "), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("the messages are read from it"), std::string::npos) << errors[0];
  // Overwriting would destroy the text still to be read, so the refusal has to leave the file byte
  // for byte as it was.
  EXPECT_EQ(read(path), sm.bytes());
}

// ---- the packet writer

TEST_F(TransferTest, DeletingTwoOfFiveKeepsHeaderAndTheOthersInOrder) {
  const auto m = fiveMessages();
  const std::string original = packetOf(m);
  const std::string path = loadPacket("five.pkt", original);
  mark({1, 3});
  ASSERT_EQ(transfer::removeSources(path), 0);
  EXPECT_TRUE(frame::viewChanges().packetRewritten);
  EXPECT_FALSE(s().sourceFile.isOpen());
  // 58 bytes of packet header, the unmarked messages 0, 2 and 4, then the two zero bytes that end
  // a packet.
  const std::string expected =
      original.substr(0, 58) + m[0].bytes() + m[2].bytes() + m[4].bytes() + std::string(2, '\0');
  EXPECT_EQ(read(path), expected);
  // A single name in the folder shows that the rewrite left no scratch file.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"five.pkt"});
}

TEST_F(TransferTest, ReadOnlyPacketIsNotRewritten) {
  const std::string original = packetOf(fiveMessages());
  const std::string path = loadPacket("five.pkt", original);
  s().readOnly = true;
  mark({1});
  // The mark alone must not cause a rewrite: the read-only flag turns the removal into a write
  // fault.
  EXPECT_EQ(transfer::removeSources(path), toolkit::kWriteFault);
  EXPECT_EQ(read(path), original);
}

}  // namespace
