// The Copy, Move and Delete commands driven by key scripts: prompts, marks afterwards, refusals,
// and faults injected at every point of a Move.
#include <filesystem>

#include "toolkit/status.h"
#include "transfer_fixture.h"

namespace {

using namespace transfertest;
using testsupport::StoredMessageBuilder;

std::string marksOf(const fido::MessageListState& st) {
  std::string m;
  for (const auto& e : st.messageList) m += e->mark;
  return m;
}

using CommandTest = FiveMessagesTest;

TEST_F(CommandTest, PromptsNameTheVerbAndTheCount) {
  const struct {
    bool move;
    std::vector<size_t> marked;
    const char* dialogTitle;  // of the marked/current dialog, or null when it is skipped
    const char* prompt;
  } cases[] = {
      {false, {2}, "Copy from", "Copy 1 message to"},
      {true, {0, 2, 4}, "Move from", "Move 3 messages to"},
      {false, {}, nullptr, "Copy current message to"},
  };
  for (const auto& c : cases) {
    loadFive();
    for (size_t i : c.marked) msg(i).mark = '*';
    s().markedCount = transfer::countMarked();
    const std::string before = marksOf(s());
    const size_t at = term->captures().size();
    if (c.dialogTitle) term->capture().key(keys::Enter);
    term->capture().key(keys::Esc);
    const int rc =
        transfer::transferMessages(c.move, c.move ? "Move" : "Copy", c.move ? " Move " : " Copy ", packet);
    EXPECT_EQ(rc, toolkit::kCancelled) << c.prompt;
    const auto& shots = term->captures();
    ASSERT_EQ(shots.size(), at + (c.dialogTitle ? 2 : 1));
    if (c.dialogTitle) {
      EXPECT_NE(shots[at].find(c.dialogTitle), std::string::npos) << shots[at];
    }
    EXPECT_NE(shots.back().find(c.prompt), std::string::npos) << shots.back();
    EXPECT_NE(shots.back().find(c.move ? " Move " : " Copy "), std::string::npos);
    EXPECT_EQ(marksOf(s()), before) << c.prompt;  // cancelled: marks as before
    EXPECT_EQ(read(packet), original);
    (void)fido::closeSource();
  }
}

TEST_F(CommandTest, MarksAfterCopyOfCurrentAndOfMarked) {
  const struct {
    const char* name;
    bool current;  // copy the current message (message 0) with 1, 2, 3 marked
    bool fail;
    const char* marksAfter;
  } cases[] = {
      {"current, done", true, false, " *** "},
      {"current, failed", true, true, " *** "},
      {"marked, done", false, false, "     "},
      {"marked, failed", false, true, " *** "},
  };
  int n = 0;
  for (const auto& c : cases) {
    loadFive();
    mark({1, 2, 3});
    term->key(toolkit::keyForChar(c.current ? 'c' : 'm'));
    const std::string target = dir.path() + "/out" + std::to_string(n++) + ".txt";
    chooseTarget(target, 2);
    if (c.fail) toolkit::fileFaults().failOpenAt = 1;
    const int rc = transfer::copyMessages(false);
    toolkit::resetFileFaults();
    EXPECT_EQ(rc == 0, !c.fail) << c.name;
    EXPECT_EQ(marksOf(s()), c.marksAfter) << c.name;
    EXPECT_EQ(s().markedCount, transfer::countMarked()) << c.name;
    EXPECT_EQ(toolkit::fileExists(target), !c.fail) << c.name;
    if (!c.fail) {
      const std::string text = read(target);
      EXPECT_EQ(text.find("m0") != std::string::npos, c.current) << c.name;
      EXPECT_EQ(text.find("m2") != std::string::npos, !c.current) << c.name;
    }
    (void)fido::closeSource();
  }
}

TEST_F(CommandTest, TypeButtonsAddAnExtensionOnlyWhenThereIsNone) {
  loadFive();
  const std::string out = dir.path() + "/out";
  std::filesystem::create_directory(out);
  chooseTarget(out + "/1", 1);
  ASSERT_EQ(transfer::copyMessages(false), 0);
  EXPECT_TRUE(toolkit::fileExists(out + "/1.msg"));

  chooseTarget(out + "/7.TXT", 1);  // Msg with a name that has an extension: stored as it is
  ASSERT_EQ(transfer::copyMessages(false), 0);
  EXPECT_TRUE(toolkit::fileExists(out + "/7.TXT"));
  EXPECT_EQ(read(out + "/7.TXT"), read(out + "/1.msg"));
}

// A folder typed as the target (with or without its slash, or with a dot in its name) receives
// the messages; nothing is written beside it.
TEST_F(CommandTest, AFolderTypedAsTheTargetReceivesTheMessages) {
  const struct {
    const char* folder;
    const char* typed;
    int kind;
    const char* extension;  // of the one file written in the folder
  } cases[] = {
      {"net", "net", 1, ".msg"}, {"net", "net/", 1, ".msg"}, {"in.bound", "in.bound", 1, ".msg"},
      {"pk", "pk", 0, ".pkt"},   {"pk", "pk/", 0, ".pkt"},   {"tx", "tx", 2, ".txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string root = dir.path() + "/case" + std::to_string(&c - cases);
    std::filesystem::create_directories(root + "/" + c.folder);
    loadFive();
    chooseTarget(root + "/" + c.typed, c.kind);
    if (c.kind == 0) term->key(keys::Enter);  // the new packet's header as offered
    ASSERT_EQ(transfer::copyMessages(false), 0);
    EXPECT_EQ(namesIn(root), std::vector<std::string>{c.folder});
    const auto written = namesIn(root + "/" + c.folder);
    ASSERT_EQ(written.size(), 1u);
    if (c.kind == 1)
      EXPECT_EQ(written[0], "1.msg");
    else
      EXPECT_TRUE(written[0].ends_with(c.extension) && written[0][0] != '.') << written[0];
    (void)fido::closeSource();
  }
}

TEST_F(CommandTest, CopyOrMoveOntoTheOpenPacketIsRefused) {
  for (int kind : {0, 1, 2}) {
    loadFive();
    mark({1});
    term->key(keys::Enter);  // marked
    chooseTarget(packet, kind);
    // The existing target: Append (packet, text) or Overwrite (stored messages).
    term->key(kind != 1 ? keys::Enter : toolkit::keyForChar('o'));
    errors.clear();
    EXPECT_NE(transfer::moveMessages(false), 0) << kind;
    ASSERT_EQ(errors.size(), 1u) << kind;
    EXPECT_NE(errors[0].find("the messages are read from it"), std::string::npos) << errors[0];
    EXPECT_EQ(read(packet), original) << kind;
    EXPECT_TRUE(s().sourceFile.isOpen());
    EXPECT_EQ(marksOf(s()), " *   ");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"five.pkt"});
    (void)fido::closeSource();
  }
}

TEST_F(CommandTest, DeleteOfStoredMessages) {
  StoredMessageBuilder a, b;
  a.from("A", 1, 1).line("a");
  b.from("B", 1, 2).line("b");
  const std::string pa = dir.write("1.msg", a.bytes());
  const std::string pb = dir.write("2.msg", b.bytes());
  ASSERT_EQ(fido::scanNetmailFolder(dir.path()), toolkit::kOk);
  ASSERT_EQ(s().messageCount(), 2u);
  for (auto& e : s().messageList) e->fileName = dir.path() + "/" + e->fileName;
  std::sort(s().messageList.begin(), s().messageList.end(),
            [](const auto& x, const auto& y) { return x->fileName < y->fileName; });
  s().currentMessage = &msg(0);
  mark({0, 1});
  // A file that cannot be deleted stays in the list.
  term->key(keys::Enter).key(keys::Enter);  // marked; Ok
  toolkit::fileFaults().failRemoveAt = 1;
  EXPECT_EQ(transfer::deleteMessages(false), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Can't delete file"), std::string::npos) << errors[0];
  ASSERT_EQ(s().messageCount(), 1u);
  EXPECT_EQ(msg(0).fileName, pa);
  EXPECT_TRUE(toolkit::fileExists(pa));
  EXPECT_FALSE(toolkit::fileExists(pb));
  EXPECT_EQ(s().currentMessage, &msg(0));
  EXPECT_EQ(marksOf(s()), "*");  // the marks come back after a Delete
  EXPECT_EQ(s().markedCount, 1u);
  // The only message: the list becomes empty, without an originalOrder.
  s().originalOrder.clear();
  term->key(keys::Enter).key(keys::Enter);  // marked; Ok
  EXPECT_EQ(transfer::deleteMessages(false), 0);
  EXPECT_EQ(s().messageCount(), 0u);
  EXPECT_EQ(s().currentMessage, nullptr);
  EXPECT_FALSE(toolkit::fileExists(pa));
}

// A Move of two marked messages with a fault injected at every point: either it is done, or
// the source and the target are exactly as before and nothing is left behind.
TEST_F(CommandTest, MoveWithAFaultAtEveryPointLosesNothing) {
  const auto m = fiveMessages();
  const std::string out = dir.path() + "/out";
  std::filesystem::create_directory(out);
  const std::string appendTarget = out + "/old.pkt";
  const std::string appendBefore = packetOf({m[0]});
  enum Target { NewPacket, AppendPacket, StoredMessages, Text };
  for (int target : {NewPacket, AppendPacket, StoredMessages, Text}) {
    for (int kind = 0; kind < 6; ++kind) {
      int failures = 0;
      for (int n = 1; n < 400; ++n) {
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        if (target == AppendPacket) dir.write("out/old.pkt", appendBefore);
        loadFive();
        mark({1, 3});
        freshScreen();           // a failure may come before the last dialog: no keys left over
        term->key(keys::Enter);  // marked
        switch (target) {
          case NewPacket:
            chooseTarget(out + "/new.pkt", 0);
            term->key(keys::Enter);  // Header dialog: Ok
            break;
          case AppendPacket:
            chooseTarget(appendTarget, 0);
            term->key(keys::Enter);  // Append
            break;
          case StoredMessages:
            chooseTarget(out + "/1.msg", 1);
            break;
          case Text:
            chooseTarget(out + "/moved.txt", 2);
            break;
        }
        auto& f = toolkit::fileFaults();
        int* counter[] = {&f.failWriteAt,  &f.failSyncAt, &f.failCloseAt,
                          &f.failRenameAt, &f.failOpenAt, nullptr};
        if (kind < 5) {
          *counter[kind] = n;
        } else {
          f.diskSpace = (n - 1) * 16;
        }
        errors.clear();
        const int rc = transfer::moveMessages(false);
        toolkit::resetFileFaults();
        const std::string where = "target " + std::to_string(target) + " fault " + std::to_string(kind) +
                                  " at " + std::to_string(n);
        (void)fido::closeSource();
        if (rc == 0) {
          // Done: the packet lost exactly the two, the target has them.
          EXPECT_EQ(read(packet), packetOf({m[0], m[2], m[4]})) << where;
          if (target == AppendPacket) {
            EXPECT_EQ(read(appendTarget), packetOf({m[0], m[1], m[3]})) << where;
          }
          if (target == StoredMessages) {
            EXPECT_EQ(namesIn(out), (std::vector<std::string>{"1.msg", "2.msg"})) << where;
          }
          break;
        }
        ++failures;
        EXPECT_FALSE(errors.empty()) << where;
        EXPECT_EQ(read(packet), original) << where;
        if (target == AppendPacket) {
          EXPECT_EQ(read(appendTarget), appendBefore) << where;
          EXPECT_EQ(namesIn(out), std::vector<std::string>{"old.pkt"}) << where;
        } else {
          EXPECT_TRUE(namesIn(out).empty()) << where;
        }
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"five.pkt", "out"})) << where;
        if (::testing::Test::HasFailure()) return;
      }
      // Every target has writes, syncs, renames and scratch files that can fail, and fills a disk;
      // an append renames nothing (the target and the packet are both rewritten in place).
      if (kind != 2 && !(kind == 3 && target == AppendPacket)) {
        EXPECT_GE(failures, kind == 0 || kind == 5 ? 5 : 1) << "target " << target << " fault " << kind;
      }
    }
  }
}

// The list's lines show the marks as they are after the viewer returns: one set there with Space,
// and three cleared there by a copy of the marked messages.
TEST_F(CommandTest, ListLinesFollowTheMarksAfterTheViewer) {
  // The mark column of the list rows 4 .. 8 (one per message) of a capture.
  const auto markColumn = [](const std::string& screen) {
    std::string marks;
    size_t start = 0;
    for (int r = 0; r < 9; ++r) {
      if (r >= 4) marks += screen.substr(start + 6, 1);
      start = screen.find('\n', start) + 1;
    }
    return marks;
  };
  loadFive();
  term->keys({keys::Enter, keys::Space, keys::Esc}).capture().key(keys::Esc);
  (void)msglist::runMessageList(packet);
  EXPECT_EQ(markColumn(term->captures().back()), "*    ");
  EXPECT_NE(term->captures().back().find("Selected: 1"), std::string::npos);
  (void)fido::closeSource();

  freshScreen();
  loadFive();
  mark({1, 2, 3});
  term->keys({keys::Down, keys::Enter, keys::F5}).key(toolkit::keyForChar('m'));
  chooseTarget(dir.path() + "/marked.txt", 2);
  term->key(keys::Esc).capture().key(keys::Esc);
  (void)msglist::runMessageList(packet);
  EXPECT_EQ(markColumn(term->captures().back()), "     ");
  EXPECT_EQ(term->captures().back().find("Selected:"), std::string::npos);
  EXPECT_EQ(s().markedCount, 0u);
}

}  // namespace

namespace {

using transfertest::TransferTest;

// The Header dialog's password is bytes in the default charset: shown decoded, kept as they were
// when left alone, and typed only with characters the charset holds.
TEST_F(TransferTest, HeaderDialogPasswordIsStoredInTheDefaultCharset) {
  namespace keys = toolkit::keys;
  toolkit::setDefaultCharset(toolkit::kCharsetCp866);
  toolkit::FidoAddress from{2, 5020, 1, 0, {}}, to{2, 5020, 2, 0, {}};
  std::string password = "\x8F\xFF";  // "П" and a byte shown as a blank
  term->key(keys::Enter);
  ASSERT_EQ(transfer::askPacketHeader(from, to, password), 0);
  EXPECT_EQ(password, "\x8F\xFF");

  const int beeps = term->beeps();
  term->keys({keys::Tab, keys::Tab, keys::End, U'я', U'ⴀ', keys::Enter});
  ASSERT_EQ(transfer::askPacketHeader(from, to, password), 0);
  EXPECT_EQ(password, "\x8F\xFF\xEF");
  EXPECT_GT(term->beeps(), beeps);  // ⴀ has no byte in CP866
  toolkit::setDefaultCharset(toolkit::kCharsetCp437);
}

}  // namespace
