// Copy and Move into a JAM base named in the target dialog, with a fault at every point of a Move,
// and Move out of a base shown on the screen.
#include <filesystem>

#include "fido/jam.h"
#include "fido/jam_write.h"
#include "toolkit/reporter.h"
#include "toolkit/status.h"
#include "transfer_fixture.h"

namespace {

using namespace transfertest;
namespace jam = fido::jam;

class BaseTest : public FiveMessagesTest {
 protected:
  // The subjects of the base's messages, and whether the reader found it whole.
  std::string subjects(const std::string& base, bool* whole = nullptr) {
    fido::MessageListState list;
    jam::OpenBase open;
    const int rc = [&] {
      toolkit::QuietReporter quiet;  // the reader's texts are not the test's errors
      const toolkit::ReportTo reportTo(quiet);
      return jam::readBase(list, base, open, false);
    }();
    if (whole) *whole = rc == 0 && !open.damaged();
    std::string out;
    for (const auto* e : list.messageList) out += std::string(e->subject.view()) + " ";
    return out;
  }
};

TEST_F(BaseTest, CopyIntoABaseByAnyOfItsNamesAddsToIt) {
  loadFive();
  const std::string base = dir.path() + "/echo";
  // A new base by its header file's name; no header dialog, no overwrite question.
  mark({1, 3});
  term->key(keys::Enter);  // marked
  chooseTarget(base + ".jhr", 0);
  ASSERT_EQ(transfer::copyMessages(false), 0);
  EXPECT_EQ(subjects(base), "m1 m3 ");
  // Then by its bare name (no extension added, whichever button) and by its text file's.
  for (const auto& [typed, kind] : {std::pair<std::string, int>{base, 1}, {base + ".jdt", 2}}) {
    mark({2});
    term->key(keys::Enter);
    chooseTarget(typed, kind);
    ASSERT_EQ(transfer::copyMessages(false), 0) << typed;
  }
  bool whole = false;
  EXPECT_EQ(subjects(base, &whole), "m1 m3 m2 m2 ");
  EXPECT_TRUE(whole);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"echo.jdt", "echo.jdx", "echo.jhr", "echo.jlr", "five.pkt"}));
  EXPECT_EQ(read(packet), original);
  EXPECT_TRUE(errors.empty());
}

TEST_F(BaseTest, MoveIntoABaseWithAFaultAtEveryPointLosesNothing) {
  const auto m = fiveMessages();
  const std::string base = dir.path() + "/area";
  for (int kind = 0; kind < 4; ++kind) {
    int failures = 0;
    for (int n = 1; n < 400; ++n) {
      for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) std::filesystem::remove(base + ext);
      loadFive();
      mark({0});
      term->key(keys::Enter);
      chooseTarget(base + ".jhr", 0);
      ASSERT_EQ(transfer::copyMessages(false), 0);  // the base holds m0
      (void)fido::closeSource();
      loadFive();
      mark({1, 3});
      freshScreen();
      term->key(keys::Enter);
      chooseTarget(base, 0);
      auto& f = toolkit::fileFaults();
      int* counter[] = {&f.failWriteAt, &f.failSyncAt, &f.failRenameAt, nullptr};
      if (kind < 3)
        *counter[kind] = n;
      else
        f.diskSpace = (n - 1) * 16;
      errors.clear();
      const int rc = transfer::moveMessages(false);
      toolkit::resetFileFaults();
      (void)fido::closeSource();
      const std::string where = "fault " + std::to_string(kind) + " at " + std::to_string(n);
      bool whole = false;
      const std::string inBase = subjects(base, &whole);
      EXPECT_TRUE(whole) << where;
      if (rc == 0) {
        EXPECT_EQ(read(packet), packetOf({m[0], m[2], m[4]})) << where;
        EXPECT_EQ(inBase, "m0 m1 m3 ") << where;
        break;
      }
      ++failures;
      EXPECT_FALSE(errors.empty()) << where;
      EXPECT_EQ(read(packet), original) << where;
      EXPECT_EQ(inBase, "m0 ") << where;
      if (::testing::Test::HasFailure()) return;
    }
    if (kind != 2) {
      EXPECT_GE(failures, 2) << "fault " << kind;
    }
  }
}

TEST_F(BaseTest, MoveOutOfABaseMarksTheMessagesDeletedThere) {
  loadFive();
  const std::string base = dir.path() + "/area";
  for (auto* e : s().messageList) e->mark = '*';
  ASSERT_EQ(jam::writeBaseMessages(s(), base + ".jhr", {}), 0);
  showBase(base);
  const std::uint32_t counter = s().jamModCounter;
  mark({1, 2});
  term->key(keys::Enter);
  chooseTarget(dir.path() + "/out.pkt", 0);
  term->key(keys::Enter);  // Header dialog: Ok
  ASSERT_EQ(transfer::moveMessages(false), 0);
  (void)fido::closeSource();
  EXPECT_EQ(subjects(base), "m0 m3 m4 ");
  fido::MessageListState moved;
  ASSERT_EQ(fido::readPacket(moved, dir.path() + "/out.pkt"), 0);
  ASSERT_EQ(moved.messageList.size(), 2u);
  EXPECT_EQ(moved.messageList[0]->subject.view(), "m1");
  EXPECT_FALSE(moved.messageList[0]->hasArea);  // a netmail stays one
  EXPECT_TRUE(moved.messageList[1]->hasArea);
  (void)fido::closeSource(moved);

  // The base changed meanwhile (its counter): the Move takes its packet back.
  (void)fido::closeSource();
  showBase(base);
  s().jamModCounter = counter;  // stale now
  mark({0});
  term->key(keys::Enter);
  chooseTarget(dir.path() + "/again.pkt", 0);
  term->key(keys::Enter);
  errors.clear();
  EXPECT_NE(transfer::moveMessages(false), 0);
  EXPECT_FALSE(toolkit::fileExists(dir.path() + "/again.pkt"));
  EXPECT_EQ(subjects(base), "m0 m3 m4 ");
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find("changed by another program"), std::string::npos) << errors[0];
}

}  // namespace
