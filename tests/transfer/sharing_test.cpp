// Files that other programs touch while this one has them open: a second instance writing the same
// folder, an outside writer changing the open packet, a damaged packet's unread rest, links, owners
// and modes, and the checked output of --export and --list.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <sstream>

#include "app/export.h"
#include "fido/listing.h"
#include "fido/salvage.h"
#include "msglist/viewer.h"
#include "toolkit/status.h"
#include "transfer_fixture.h"

namespace {

using namespace transfertest;
namespace fs = std::filesystem;

bool contains(const std::vector<std::string>& texts, std::string_view part) {
  for (const auto& t : texts)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

std::vector<PackedMessage> numbered(const std::string& prefix, int n) {
  std::vector<PackedMessage> m;
  for (int i = 0; i < n; ++i) m.push_back(PackedMessage().subj(prefix + std::to_string(i)).line("Text"));
  return m;
}

// The subjects of the stored messages in dir.
std::multiset<std::string> subjectsIn(const std::string& dir) {
  std::multiset<std::string> subjects;
  for (const auto& f : fs::directory_iterator(dir)) {
    std::string b;
    if (!toolkit::readWholeFile(f.path().string(), b) || b.size() < 190) continue;
    subjects.insert(
        fido::fieldText(fido::decodeStoredHeader(std::span<const std::uint8_t, 190>(
                                                     reinterpret_cast<const std::uint8_t*>(b.data()), 190))
                            .subject));
  }
  return subjects;
}

// Two instances (this process and a forked child) write 300 messages each into one empty folder
// at the same moment: no file replaces another, every message is there once.
TEST_F(TransferTest, TwoWritersIntoOneFolderReplaceNothing) {
  const std::string folder = dir.path() + "/netmail";
  fs::create_directory(folder);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  const bool inChild = child == 0;
  const std::string prefix = inChild ? "child " : "parent ";
  loadPacket(prefix + ".pkt", packetOf(numbered(prefix, 300)));
  for (auto& e : s().messageList) e->mark = '*';
  std::string target = folder + "/1.msg";
  // Whichever writer looks at a name after the other has placed its files is asked, as a user
  // would be: it answers NextFree. The queue is cleared after the test when nobody asked.
  toolkit::MPUTKEY(toolkit::keyForChar('N'));
  char byte = 0;
  if (inChild) {
    (void)!::read(go[0], &byte, 1);
    ::_exit(transfer::writeStoredMessages(target, " Copy ") == 0 ? 0 : 1);
  }
  (void)!::write(go[1], &byte, 1);
  EXPECT_EQ(transfer::writeStoredMessages(target, " Copy "), 0);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(go[0]);
  ::close(go[1]);
  std::multiset<std::string> expected;
  for (const char* p : {"child ", "parent "})
    for (int i = 0; i < 300; ++i) expected.insert(p + std::to_string(i));
  EXPECT_EQ(subjectsIn(folder), expected);
}

TEST(RenameNoReplace, ClaimsOnlyAFreeName) {
  testsupport::TempDir dir;
  const std::string from = dir.write("from", "new"), taken = dir.write("taken", "theirs");
  EXPECT_EQ(toolkit::renameNoReplace(from, taken), EEXIST);
  std::string bytes;
  ASSERT_TRUE(toolkit::readWholeFile(taken, bytes));
  EXPECT_EQ(bytes, "theirs");
  EXPECT_EQ(toolkit::renameNoReplace(from, dir.path() + "/free"), 0);
  EXPECT_FALSE(toolkit::fileExists(from));
}

// The open packet changed on disk between the read and a rewrite or in-place write: nothing is
// written, the user is told, and the list is read again.
TEST_F(TransferTest, WriteIntoAPacketChangedOnDiskIsRefused) {
  const std::string original = packetOf(fiveMessages());
  const struct {
    const char* name;
    void (*change)(const std::string& path, const std::string& dir);
  } changes[] = {
      {"touched",
       [](const std::string& p, const std::string&) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       }},
      {"appended to",
       [](const std::string& p, const std::string&) {
         std::FILE* f = std::fopen(p.c_str(), "ab");
         std::fputs("more", f);
         std::fclose(f);
       }},
      {"replaced",
       [](const std::string& p, const std::string& d) {
         const std::string other = d + "/other";
         std::FILE* f = std::fopen(other.c_str(), "wb");
         std::fputs("another packet", f);
         std::fclose(f);
         fs::rename(other, p);
       }},
  };
  const struct {
    const char* name;
    int (*write)(const std::string& path);
  } writes[] = {
      {"delete", [](const std::string& p) { return transfer::removeSources(p); }},
      {"header save", [](const std::string& p) { return dialogs::writePacketHeader(p); }},
  };
  for (const auto& c : changes) {
    for (const auto& w : writes) {
      const std::string path = loadPacket("five.pkt", original);
      mark({1});
      frame::program().reopenRequested = false;
      errors.clear();
      c.change(path, dir.path());
      const std::string changed = read(path);
      EXPECT_EQ(w.write(path), toolkit::kWriteFault) << c.name << " " << w.name;
      EXPECT_EQ(read(path), changed) << c.name << " " << w.name;
      EXPECT_TRUE(frame::program().reopenRequested) << c.name << " " << w.name;
      EXPECT_TRUE(contains(errors, "was changed by another program; it is read again.")) << c.name;
      EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"five.pkt"}) << c.name << " " << w.name;
      (void)fido::closeSource();
    }
  }
}

// A stored message of a folder that another program replaced or changed after the scan is not
// deleted, moved or written: nothing is done to it, the user is told, and the folder is read again.
TEST_F(TransferTest, StoredMessageChangedOnDiskIsLeftAlone) {
  const struct {
    const char* name;
    void (*change)(const std::string& path, const std::string& dir);
  } changes[] = {
      {"replaced",
       [](const std::string& p, const std::string&) {
         testsupport::StoredMessageBuilder b;
         b.subj("new").line("written by another program");
         ASSERT_TRUE(toolkit::writeWholeFile(p, b.bytes()));  // a new file under the name
       }},
      {"attribute word changed in place",
       [](const std::string& p, const std::string&) {
         std::FILE* f = std::fopen(p.c_str(), "r+b");
         std::fseek(f, 186, SEEK_SET);
         std::fputc(0x04, f);
         std::fclose(f);
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};  // its own clock
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       }},
  };
  const struct {
    const char* name;
    std::function<int()> act;
  } actions[] = {
      {"delete", [] { return transfer::removeSources(""); }},
      {"move",
       [this] {
         std::string target = dir.path() + "/out/1.msg";
         return transfer::writeStoredMessages(target, " Move ");
       }},
      {"attribute save",
       [this] {
         term->key(toolkit::altKey('p')).key(keys::Enter);
         return msglist::editAttributes(frame::contextInFront());
       }},
  };
  for (const auto& c : changes) {
    for (const auto& a : actions) {
      const std::string what = std::string(c.name) + ", " + a.name;
      fs::remove_all(dir.path() + "/nm");
      fs::create_directories(dir.path() + "/out");
      fs::create_directory(dir.path() + "/nm");
      for (int i = 1; i <= 3; ++i) {
        testsupport::StoredMessageBuilder b;
        b.subj("old " + std::to_string(i)).line("text");
        dir.write("nm/" + std::to_string(i) + ".msg", b.bytes());
      }
      ASSERT_EQ(fido::scanNetmailFolder(dir.path() + "/nm", {false, true}), toolkit::kOk);
      for (auto& e : s().messageList) e->fileName = dir.path() + "/nm/" + e->fileName;
      const std::string path = dir.path() + "/nm/2.msg";
      s().currentMessage = &msg(1);
      ASSERT_EQ(msg(1).fileName, path);
      mark({1});
      frame::program().reopenRequested = false;
      errors.clear();
      c.change(path, dir.path() + "/nm");
      const std::string changed = read(path);
      const int rc = a.act();
      if (a.name[0] != 'd') {
        EXPECT_NE(rc, toolkit::kOk) << what;
      }
      EXPECT_EQ(read(path), changed) << what;
      EXPECT_TRUE(namesIn(dir.path() + "/out").empty()) << what;
      EXPECT_TRUE(contains(errors, "The file '")) << what << ::testing::PrintToString(errors);
      EXPECT_TRUE(contains(errors, "2.msg' was changed by another program; it is read again.")) << what;
      EXPECT_TRUE(s().changedOnDisk) << what;
      // The list is read again: it shows what is on disk now.
      frame::program().reopenRequested = true;
      (void)msglist::rebuildMessageList(frame::contextInFront());
      EXPECT_FALSE(frame::program().reopenRequested) << what;
      ASSERT_EQ(s().messageCount(), 3u) << what;
      const auto second = std::find_if(s().messageList.begin(), s().messageList.end(),
                                       [](const auto* e) { return e->fileName == "2.msg"; });
      ASSERT_NE(second, s().messageList.end()) << what;
      EXPECT_EQ((*second)->subject, c.name[0] == 'r' ? "new" : "old 2") << what;
      EXPECT_EQ((*second)->attributes & 0x04, c.name[0] == 'r' ? 0 : 0x04) << what;
      toolkit::clearKeyQueue();
    }
  }
}

// A writer that honours the packet's lock and waits for it (fcntl F_SETLKW, as a tosser does)
// while the packet is rewritten finds its write in the file that carries the name: the rewrite
// keeps the inode, so both writes are there afterwards.
TEST_F(TransferTest, AWriterWaitingOnTheLockKeepsItsWrite) {
  const auto m = fiveMessages();
  const PackedMessage theirs = PackedMessage().subj("tossed").line("Written by a tosser");
  const std::string path = loadPacket("five.pkt", packetOf(m));
  int waiting[2];
  ASSERT_EQ(::pipe(waiting), 0);
  const pid_t tosser = ::fork();
  ASSERT_GE(tosser, 0);
  if (tosser == 0) {
    // An outside program shares no opening of the packet with us (an inherited one would keep our
    // lock alive in this child).
    (void)fido::closeSource();
    const int fd = ::open(path.c_str(), O_RDWR);
    char byte = 1;
    (void)!::write(waiting[1], &byte, 1);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLKW, &lock) != 0) ::_exit(1);
    // Its message over the terminator, then a new one.
    const std::string bytes = theirs.bytes() + std::string(2, '\0');
    const off_t end = ::lseek(fd, 0, SEEK_END);
    const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), end - 2) == static_cast<ssize_t>(bytes.size());
    ::_exit(ok ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(waiting[0], &byte, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it is waiting on our lock by now
  mark({1});
  EXPECT_EQ(transfer::removeSources(path), 0) << ::testing::PrintToString(errors);
  (void)fido::closeSource();  // the lock goes: the tosser writes
  int status = -1;
  ASSERT_EQ(::waitpid(tosser, &status, 0), tosser);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(waiting[0]);
  ::close(waiting[1]);
  EXPECT_EQ(read(path), packetOf({m[0], m[2], m[3], m[4], theirs}));
}

// A new packet or text whose name another program took after it was looked at: not replaced.
TEST_F(TransferTest, NewTargetThatAppearedMeanwhileIsKept) {
  loadPacket("five.pkt", packetOf(fiveMessages()));
  mark({0});
  const std::string out = dir.path() + "/out";
  fs::create_directory(out);
  const std::string target = dir.write("out/theirs", "written by another program");
  for (int kind : {transfer::kKindPacket, transfer::kKindText}) {
    errors.clear();
    term->key(keys::Enter);  // the Header dialog of a packet
    const int rc = kind == transfer::kKindPacket ? transfer::copyToPacket(target, transfer::kChoiceNew)
                                                 : transfer::exportText(target, transfer::kChoiceNew);
    EXPECT_EQ(rc, toolkit::kOpenFailed) << kind;
    EXPECT_TRUE(contains(errors, "File exists")) << kind;
    EXPECT_EQ(read(target), "written by another program") << kind;
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"theirs"}) << kind;
  }
  toolkit::clearKeyQueue();
}

// A target that another running instance holds open is not replaced by an Overwrite.
TEST_F(TransferTest, OverwriteOfATargetOpenElsewhereIsRefused) {
  const auto m = fiveMessages();
  loadPacket("five.pkt", packetOf(m));
  mark({0});
  const std::string theirs = packetOf({m[4]});
  const std::string target = dir.write("theirs.pkt", theirs);
  toolkit::File other = toolkit::File::open(target, toolkit::OpenMode::ReadWrite);
  ASSERT_TRUE(other.isOpen() && other.lockWrite());
  for (int kind : {transfer::kKindPacket, transfer::kKindText}) {
    errors.clear();
    term->key(keys::Enter);  // the Header dialog of a packet
    const int rc = kind == transfer::kKindPacket ? transfer::copyToPacket(target, transfer::kChoiceOverwrite)
                                                 : transfer::exportText(target, transfer::kChoiceOverwrite);
    EXPECT_EQ(rc, toolkit::kOpenFailed) << kind;
    EXPECT_TRUE(contains(errors, "open in another program")) << kind;
    EXPECT_EQ(read(target), theirs) << kind;
  }
  toolkit::clearKeyQueue();
}

// Delete on a damaged packet keeps the unread rest, byte for byte, behind the kept messages.
TEST_F(TransferTest, DeleteFromADamagedPacketKeepsTheUnreadRest) {
  const auto m = fiveMessages();
  const struct {
    const char* name;
    std::string rest;
  } cases[] = {
      {"bad type word", std::string("\x07\x00", 2) + m[3].bytes() + m[4].bytes() + std::string(2, '\0')},
      {"data behind the terminator", std::string(2, '\0') + "trailing bytes"},
      {"fixed header cut short", std::string("\x02\x00\x01\x02\x03", 5)},
  };
  for (const auto& c : cases) {
    PacketBuilder b;
    for (int i = 0; i < 3; ++i) b.message(m[static_cast<size_t>(i)]);
    b.raw(c.rest);
    const std::string original = b.bytes();
    const std::string path = loadPacket("damaged.pkt", original);
    EXPECT_TRUE(s().packetDamaged) << c.name;
    mark({1});
    ASSERT_EQ(transfer::removeSources(path), 0) << c.name;
    EXPECT_EQ(read(path), original.substr(0, 58) + m[0].bytes() + m[2].bytes() + c.rest) << c.name;
  }
}

// The subjects --list --salvage finds in the file at path, in file order. The listing has a
// reporter of its own while it runs: errors go to the test's again afterwards.
std::vector<std::string> salvageListedSubjects(const std::string& path) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  std::FILE* err = std::fopen("/dev/null", "w");
  fido::ListOptions options;
  options.salvage = true;
  (void)fido::listFile(path, out, err, false, options);
  std::fclose(out);
  std::fclose(err);
  std::vector<std::string> subjects;
  std::istringstream lines(std::string(text, size));
  std::free(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> columns;
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, '\t');) columns.push_back(c);
    if (columns.size() > 6) subjects.push_back(columns[6]);
  }
  return subjects;
}

// A Delete on a damaged packet, without a salvage first, hides no message behind the damage:
// the kept messages and the rest follow byte for byte (a text cut short ends inside the next
// message's type word, which must not be split). --list --salvage finds every message it found
// before but the deleted one, also when that one is the message the damage cut.
TEST_F(TransferTest, DeleteFromADamagedPacketHidesNoMessageBehindTheDamage) {
  std::vector<PackedMessage> m;
  for (int i = 0; i < 20; ++i)
    m.push_back(PackedMessage().subj("s" + std::to_string(i)).line("Text " + std::to_string(i)));
  const struct {
    const char* name;
    void (*damage)(std::vector<PackedMessage>& m, PacketBuilder& b, int i);
  } kinds[] = {
      {"cut text", [](std::vector<PackedMessage>& m, PacketBuilder& b, int i) {
         b.message(i == 6 ? PackedMessage(m[6]).noNul() : m[static_cast<size_t>(i)]);
       }},
      {"junk run", [](std::vector<PackedMessage>& m, PacketBuilder& b, int i) {
         b.message(m[static_cast<size_t>(i)]);
         if (i == 6) b.raw("junk of no message\r\n");
       }},
      {"bad type word", [](std::vector<PackedMessage>& m, PacketBuilder& b, int i) {
         std::string bytes = m[static_cast<size_t>(i)].bytes();
         if (i == 7) bytes[0] = '\x07';
         b.raw(bytes);
       }},
  };
  for (const auto& kind : kinds) {
    for (const size_t deleted : {size_t{0}, size_t{6}}) {
      const std::string what = std::string(kind.name) + ", deleting s" + std::to_string(deleted);
      PacketBuilder b;
      for (int i = 0; i < 20; ++i) kind.damage(m, b, i);
      b.terminator();
      const std::string path = dir.write("damaged.pkt", b.bytes());
      std::vector<std::string> expected = salvageListedSubjects(path);
      ASSERT_GE(expected.size(), 19u) << what;
      loadPacket("damaged.pkt", b.bytes());
      ASSERT_TRUE(s().packetDamaged) << what;
      ASSERT_EQ(msg(deleted).subject, "s" + std::to_string(deleted)) << what;
      mark({deleted});
      ASSERT_EQ(transfer::removeSources(path), 0) << what << ::testing::PrintToString(errors);
      (void)fido::closeSource();
      expected.erase(std::find(expected.begin(), expected.end(), "s" + std::to_string(deleted)));
      EXPECT_EQ(salvageListedSubjects(path), expected) << what;
    }
  }
}

// After a salvage a rewrite writes each kept message once (the salvaged ones as clean messages),
// a terminator, then the bytes of the damaged rest that no salvaged message held, as they were.
TEST_F(TransferTest, RewriteOfASalvagedPacketKeepsEveryByteOnce) {
  const auto m = fiveMessages();
  const std::string junkA = std::string("\x07\x00", 2) + "junk behind the damage";
  const std::string junkB = "more junk between the salvaged ones";
  PacketBuilder b;
  b.message(m[0]).message(m[1]).raw(junkA).message(m[2]).raw(junkB).message(m[3]).terminator();
  const std::string original = b.bytes();
  const std::string kept = junkA + junkB + std::string(2, '\0');  // the old terminator is no message
  const struct {
    const char* name;
    size_t marked;  // 0, 1 read normally; 2, 3 salvaged
    bool move;      // to a new packet, else Delete
    std::vector<size_t> left;
  } cases[] = {
      {"delete a message read normally", 0, false, {1, 2, 3}},
      {"move a salvaged message to a clean packet", 2, true, {0, 1, 3}},
      {"delete a salvaged message", 3, false, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    const std::string path = loadPacket("damaged.pkt", original);
    fido::SalvageReport report;
    ASSERT_EQ(fido::salvageOpenPacket(report), 0);
    ASSERT_EQ(report.messages, 2u) << c.name;
    mark({c.marked});
    const std::string target = dir.path() + "/clean.pkt";
    fs::remove(target);
    if (c.move) {
      freshScreen();
      term->key(keys::Enter);  // marked
      typeTarget(target);
      term->key(keys::Tab);
      term->key(keys::Enter);  // [ Pkt ]
      term->capture();
      term->key(keys::Enter);  // the damaged packet's question
      term->key(keys::Enter);  // Header: Ok
      ASSERT_EQ(transfer::moveMessages(false), 0) << c.name << ::testing::PrintToString(errors);
      ASSERT_EQ(term->captures().size(), 1u);
      EXPECT_NE(term->captures()[0].find("its unread rest is kept as is"), std::string::npos)
          << term->captures()[0];
      ASSERT_EQ(fido::readPacket(target), 0);
      EXPECT_FALSE(s().packetDamaged) << c.name;
      ASSERT_EQ(s().messageList.size(), 1u) << c.name;
      EXPECT_EQ(msg(0).subject, "m" + std::to_string(c.marked)) << c.name;
    } else {
      ASSERT_EQ(transfer::removeSources(path), 0) << c.name << ::testing::PrintToString(errors);
    }
    std::string expected = original.substr(0, 58);
    for (size_t i : c.left) expected += m[i].bytes();
    EXPECT_EQ(read(path), expected + std::string(2, '\0') + kept) << c.name;
    // Read again (as the list does after a rewrite): the messages once, the kept bytes behind the
    // terminator, and no message in them for a second salvage.
    ASSERT_EQ(fido::readPacket(path), 0);
    EXPECT_EQ(s().packetStop.kind, fido::PacketStop::Kind::MoreData) << c.name;
    ASSERT_EQ(s().messageList.size(), c.left.size()) << c.name;
    for (size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(msg(i).subject, "m" + std::to_string(c.left[i]));
    fido::SalvageReport again;
    ASSERT_EQ(fido::salvageOpenPacket(again), 0);
    EXPECT_EQ(again.messages, 0u) << c.name;
  }
}

// A message cut short swallows the next one's header, so the first salvaged message begins
// before the offset where reading stopped: none of its bytes is kept a second time.
TEST_F(TransferTest, SalvagedMessageBeginningInsideTheLastOneReadIsWrittenOnce) {
  const auto m = fiveMessages();
  PacketBuilder b;
  b.message(m[0])
      .raw(m[1].bytes().substr(0, m[1].bytes().size() / 2))
      .message(m[2])
      .message(m[3])
      .terminator();
  const std::string path = loadPacket("damaged.pkt", b.bytes());
  ASSERT_TRUE(s().packetDamaged);
  fido::SalvageReport report;
  ASSERT_EQ(fido::salvageOpenPacket(report), 0);
  ASSERT_EQ(report.messages, 2u);
  ASSERT_LT(msg(2).salvagedAt, s().unreadOffset);
  mark({0});
  ASSERT_EQ(transfer::removeSources(path), 0) << ::testing::PrintToString(errors);
  const std::string after = read(path);
  EXPECT_TRUE(after.ends_with(m[2].bytes() + m[3].bytes() + std::string(4, '\0'))) << after.size();
}

// A rewrite that keeps more, or changes less, than the user may think says so in a question of
// its own; Esc there leaves the file alone.
TEST_F(TransferTest, RewriteOfADamagedOrHardLinkedPacketAsksFirst) {
  const auto m = fiveMessages();
  const struct {
    const char* name;
    std::string bytes;
    bool hardLink;
    const char* says;
  } cases[] = {
      {"damaged", packetOf({m[0], m[1]}, false) + std::string("\x07\x00junk", 6), false,
       "its unread rest is kept as is"},
      {"hard-linked", packetOf({m[0], m[1]}), true, "Its other names keep the old contents."},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir.path() + "/other.pkt");
    const std::string path = loadPacket("p.pkt", c.bytes);
    if (c.hardLink) fs::create_hard_link(path, dir.path() + "/other.pkt");
    freshScreen();
    term->key(keys::Enter);  // Delete?
    term->capture();
    term->key(keys::Esc);  // the second question: cancelled
    EXPECT_EQ(transfer::deleteMessages(false), toolkit::kCancelled) << c.name;
    ASSERT_EQ(term->captures().size(), 1u);
    EXPECT_NE(term->captures()[0].find(c.says), std::string::npos) << term->captures()[0];
    EXPECT_EQ(read(path), c.bytes) << c.name;
  }
}

TEST_F(TransferTest, AppendToAHardLinkedTargetAsksFirst) {
  const auto m = fiveMessages();
  loadPacket("five.pkt", packetOf(m));
  const std::string before = packetOf({m[4]});
  const std::string target = dir.write("target.pkt", before);
  fs::create_hard_link(target, dir.path() + "/other.pkt");
  typeTarget(target);
  term->key(keys::Tab);
  term->key(keys::Enter);  // [ Pkt ]
  term->key(keys::Enter);  // Append
  term->capture();
  term->key(keys::Esc);
  EXPECT_EQ(transfer::copyMessages(false), toolkit::kCancelled);
  ASSERT_EQ(term->captures().size(), 1u);
  EXPECT_NE(term->captures()[0].find("Its other names keep the old contents."), std::string::npos);
  EXPECT_EQ(read(target), before);
}

// A packet another instance holds is opened read-only, and a rewrite refused says why.
TEST_F(TransferTest, ReadOnlyBecauseOfAnotherProgramSaysSo) {
  const std::string bytes = packetOf(fiveMessages());
  const std::string path = dir.write("five.pkt", bytes);
  toolkit::File other = toolkit::File::open(path, toolkit::OpenMode::ReadWrite);
  ASSERT_TRUE(other.isOpen() && other.lockWrite());
  loadPacket("five.pkt", bytes);
  EXPECT_TRUE(s().readOnly);
  mark({1});
  EXPECT_EQ(transfer::removeSources(path), toolkit::kWriteFault);
  EXPECT_TRUE(contains(errors, "five.pkt' is open in another program: read only"))
      << ::testing::PrintToString(errors);
  EXPECT_EQ(read(path), bytes);
}

// A header edited and not saved goes into the rewritten packet, which then carries it.
TEST_F(TransferTest, DeleteWritesTheEditedHeader) {
  const auto m = fiveMessages();
  const std::string path = loadPacket("five.pkt", packetOf(m));
  s().packetHeader.password = {'N', 'E', 'W', 0, 0, 0, 0, 0};
  dialogs::headerFlags().headerChanged = true;
  mark({1});
  ASSERT_EQ(transfer::removeSources(path), 0);
  EXPECT_EQ(read(path).substr(26, 8), std::string("NEW\0\0\0\0\0", 8));
  EXPECT_FALSE(dialogs::headerFlags().headerChanged);
}

// Links, owner and mode of a rewritten packet.
TEST_F(TransferTest, RewriteKeepsLinksOwnerAndMode) {
  const auto m = fiveMessages();
  const std::string expected = [&] {
    PacketBuilder b;
    for (size_t i : {0, 2, 3, 4}) b.message(m[i]);
    return b.terminator().bytes();
  }();
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    bool symlink;
    mode_t mode;
    uid_t owner;
  } cases[] = {
      {"plain 0640", false, 0640, ::geteuid()},
      {"through a symbolic link", true, 0664, ::geteuid()},
      {"owned by another user", false, 0664, root ? 65534u : ::geteuid()},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir.path() + "/real.pkt");
    fs::remove_all(dir.path() + "/link.pkt");
    const std::string real = dir.write("real.pkt", packetOf(m));
    ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    if (c.owner != ::geteuid()) {
      ASSERT_EQ(::chown(real.c_str(), c.owner, c.owner), 0);
    }
    std::string opened = real;
    if (c.symlink) {
      opened = dir.path() + "/link.pkt";
      fs::create_symlink("real.pkt", opened);
    }
    ASSERT_EQ(fido::readPacket(opened), 0);
    mark({1});
    ASSERT_EQ(transfer::removeSources(opened), 0) << c.name;
    EXPECT_EQ(read(real), expected) << c.name;
    if (c.symlink) {
      EXPECT_TRUE(fs::is_symlink(opened)) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(st.st_uid, c.owner) << c.name;
  }
}

// An append is whole or not there: killed at any point (a fault at every write, sync, rename),
// the target holds its old bytes, and no scratch file of ours stays behind.
TEST_F(TransferTest, AppendAndExportAppendAreOldOrNew) {
  const auto m = fiveMessages();
  loadPacket("five.pkt", packetOf(m));
  mark({3, 4});
  const std::string out = dir.path() + "/out";
  fs::create_directory(out);
  for (bool text : {false, true}) {
    const std::string before = text ? std::string("old text\n") : packetOf({m[0]});
    for (int kind = 0; kind < 3; ++kind) {
      for (int n = 1; n < 100; ++n) {
        fs::remove_all(out);
        fs::create_directory(out);
        const std::string target = dir.write(text ? "out/t.txt" : "out/t.pkt", before);
        auto& f = toolkit::fileFaults();
        (kind == 0 ? f.failWriteAt : kind == 1 ? f.failSyncAt : f.failRenameAt) = n;
        const int rc = text ? transfer::exportText(target, transfer::kChoiceAppend)
                            : transfer::copyToPacket(target, transfer::kChoiceAppend);
        toolkit::resetFileFaults();
        const std::string after = read(target);
        EXPECT_EQ(namesIn(out).size(), 1u) << text << kind << n;
        if (rc == 0) {
          EXPECT_GT(after.size(), before.size());
          EXPECT_EQ(after.substr(0, text ? before.size() : before.size() - 2),
                    before.substr(0, text ? before.size() : before.size() - 2));
          break;
        }
        EXPECT_EQ(after, before) << text << " fault " << kind << " at " << n;
      }
    }
  }
}

// A Move whose source cannot be replaced takes its target back; when even that fails, it says so.
TEST_F(TransferTest, MoveRollbackThatCannotRemoveSaysSo) {
  const auto m = fiveMessages();
  const std::string original = packetOf(m);
  const std::string path = loadPacket("five.pkt", original);
  const std::string folder = dir.path() + "/netmail";
  fs::create_directory(folder);
  mark({1, 3});
  term->key(keys::Enter);  // marked
  typeTarget(folder + "/1");
  term->key(keys::Tab);
  term->key(keys::Tab);
  term->key(keys::Enter);                  // [ Msg ]
  toolkit::fileFaults().failOpenAt = 4;  // the two messages are placed, the packet's journal is not
  toolkit::fileFaults().failRemoveAt = 1;  // nor can the first be taken back
  EXPECT_NE(transfer::moveMessages(false), 0);
  toolkit::resetFileFaults();
  (void)fido::closeSource();
  EXPECT_EQ(read(path), original);
  EXPECT_TRUE(contains(errors, "Can't remove what the Move wrote")) << ::testing::PrintToString(errors);
  EXPECT_EQ(subjectsIn(folder).size(), 1u);
}

// A scratch file is stale only when no living program holds it: one its writer keeps open (its
// own lock) or closed and not placed yet (its run's lock on the directory) stays, whatever its
// process id says; one of a killed writer goes, and so does one whose process id only looks alive.
TEST_F(TransferTest, StaleScratchFilesAreThoseNoLivingProgramHolds) {
  const std::string out = dir.path() + "/out";
  fs::create_directory(out);
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const auto writer = [&](bool keepOpen) {
    const pid_t child = ::fork();
    if (child == 0) {
      toolkit::File f;
      std::string made;
      const bool ok = toolkit::createScratchFile(out, f, made);
      if (!keepOpen) (void)f.close();
      char byte = ok ? 1 : 0;
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    return child;
  };
  const pid_t open = writer(true), closed = writer(false), killed = writer(true);
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);
  dir.write("out/.corvina-1-00000005-0.tmp", "named after a running process, held by none");
  dir.write("out/.corvina-notapid.tmp", "not ours");
  loadPacket("five.pkt", packetOf(fiveMessages()));
  mark({0});
  ASSERT_EQ(transfer::exportText(out + "/a.txt", transfer::kChoiceNew), 0);
  std::vector<std::string> left;
  for (const std::string& name : namesIn(out)) {
    const std::string ofOpen = ".corvina-" + std::to_string(open) + "-";
    const std::string ofClosed = ".corvina-" + std::to_string(closed) + "-";
    left.push_back(name.starts_with(ofOpen) ? "open" : name.starts_with(ofClosed) ? "closed" : name);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".corvina-notapid.tmp", "a.txt", "closed", "open"}));
  const char bytes[2] = {0, 0};
  (void)!::write(release[1], bytes, 2);
  ::waitpid(open, nullptr, 0);
  ::waitpid(closed, nullptr, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// --export and --list to a full disk: status 1 and the cause on standard error, once also for
// several files.
TEST_F(TransferTest, OutputToAFullDiskFails) {
  if (!toolkit::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string path = dir.write("five.pkt", packetOf(fiveMessages()));
  for (bool exportMode : {true, false}) {
    std::FILE* out = std::fopen("/dev/full", "w");
    ASSERT_NE(out, nullptr);
    std::FILE* err = std::tmpfile();
    const std::vector<std::string> paths = {path, path};
    const int rc = exportMode ? app::exportFiles(paths, out, err) : fido::listFiles(paths, out, err);
    EXPECT_EQ(fido::closeOutput(out, err, rc), 1) << exportMode;
    std::string text(400, '\0');
    std::rewind(err);
    text.resize(std::fread(text.data(), 1, text.size(), err));
    std::fclose(err);
    EXPECT_EQ(text, "corvina: cannot write the output: No space left on device\n") << exportMode;
  }
}

}  // namespace
