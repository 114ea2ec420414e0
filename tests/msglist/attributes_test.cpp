// The attribute editor: keys, and the in-place write of the attribute word (and nothing else)
// into real packets and stored messages (copies in a temporary directory).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fido/jam.h"
#include "fido/jam_write.h"
#include "fido/store.h"
#include "fido/readers.h"
#include "msglist/viewer.h"
#include "msglist_fixture.h"
#include "toolkit/keys.h"
#include "toolkit/reporter.h"
#include "toolkit/strings.h"

namespace msglisttest {
namespace {

namespace fs = std::filesystem;
namespace keys = toolkit::keys;
using toolkit::altKey;

std::string fileBytes(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(toolkit::readWholeFile(path, bytes)) << path;
  return bytes;
}

// Reads a 16-bit word low byte first: the bytes 81 01 give 0x0181. The casts to uint8_t keep a
// byte above 0x7F from being sign-extended into the high half. offset + 1 must lie inside the
// string.
std::uint16_t wordAt(const std::string& bytes, std::int64_t offset) {
  const auto o = static_cast<size_t>(offset);
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[o]) |
                                    static_cast<std::uint8_t>(bytes[o + 1]) << 8);
}

// Offsets at which two files differ.
std::vector<size_t> differences(const std::string& a, const std::string& b) {
  std::vector<size_t> out;
  // A difference in length is reported here as a failure of its own; the loop then compares just
  // the common part, so it stays inside both strings.
  EXPECT_EQ(a.size(), b.size());
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

class AttributeEditor : public MsgListTest {
 protected:
  fs::path dir;
  std::string packet, stored;

  void SetUp() override {
    const std::string corpus = CORVINA_CORPUS_DIR;
    const std::string pkt = corpus + "/pkt/libftn/bundle.pkt";
    const std::string msg = corpus + "/msg/crashmail-tossed/netmail/2.msg";
    // The skip returns from SetUp while dir is still empty, which is the case TearDown tests for
    // before it removes a directory.
    if (!toolkit::fileExists(pkt) || !toolkit::fileExists(msg)) GTEST_SKIP() << "corpus not present";
    static int serial = 0;
    dir = fs::temp_directory_path() / ("corvina-attr-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(dir);  // a leftover of a killed run whose process id was the same
    fs::create_directories(dir);
    packet = (dir / "bundle.pkt").string();
    stored = (dir / "2.msg").string();
    fs::copy_file(pkt, packet);
    fs::copy_file(msg, stored);
    // copy_file carries the permission bits over, so copies of a write-protected corpus could not
    // be updated in place without this.
    for (const auto& p : {packet, stored})
      fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    start();
  }
  // The base class goes first because it replaces the shared list state, whose source file may
  // still be the packet in dir.
  void TearDown() override {
    MsgListTest::TearDown();
    if (!dir.empty()) fs::remove_all(dir);
  }

  // The packet read as the dispatcher reads it, message index current.
  fido::MessageEntry& openPacket(size_t index) {
    fido::state().heldStore = fido::packetStore();
    EXPECT_EQ(fido::readPacket(packet), 0);
    auto& st = fido::state();
    EXPECT_LT(index, st.messageCount());
    st.currentMessage = st.messageList[index];
    msglist::listState().currentIndex = static_cast<int>(index);
    msglist::listState().currentPath = packet;
    return *st.currentMessage;
  }
  // The stored message as one entry of a netmail folder (the file is closed, as after the scan).
  fido::MessageEntry& openStored() {
    auto& st = fido::state();
    st.heldStore = fido::folderStore("");
    auto& m = add("From", "To", "Subject", "");
    m.fileName = stored;
    m.attributes = wordAt(fileBytes(stored), 186);
    st.currentMessage = &m;
    return m;
  }
  int run(const std::vector<std::uint32_t>& script) {
    term->keys(script);
    return msglist::editAttributes(frame::contextInFront());
  }
};

TEST_F(AttributeEditor, DialogAndLiveAttributeField) {
  auto& m = openPacket(0);
  const std::string before = fileBytes(packet);
  m.attributes = 0;
  // The viewer's header is on the screen, as Alt-C finds it.
  toolkit::WACTIVE(frame::screen().viewerHeader);
  msglist::drawViewerHeader(frame::contextInFront(), packet);
  term->key(altKey('p')).capture().key(keys::Esc);
  EXPECT_EQ(msglist::editAttributes(frame::contextInFront()), 0);
  const auto& c = term->captures();
  std::string dialog;
  for (int r = 6; r <= 23; ++r) dialog += toolkit::cutColumns(row(c[0], r), 33) + "\n";
  EXPECT_EQ(dialog, R"S(┌───────── Attributes ──────────╖
│ Private             <Alt-P>   ║
│ Crash               <Alt-C>   ║
│ Received            <Alt-R>   ║
│ Sent                <Alt-S>   ║
│ File Attach         <Alt-A>   ║
│ Transit             <Alt-J>   ║
│ Orphan              <Alt-O>   ║
│ Kill/Sent           <Alt-K>   ║
│ Local               <Alt-W>   ║
│ Hold                <Alt-H>   ║
│ File Request        <Alt-F>   ║
│ Return Rcpt Request <Alt-M>   ║
│ Return Rcpt         <Alt-N>   ║
│ Audit Request       <Alt-Q>   ║
│ File Update Request <Alt-U>   ║
│ Zap all attribs     <Alt-Z>   ║
╘═══════════════════════════════╝
)S");
  EXPECT_NE(row(c[0], 5).find(" Pvt "), std::string::npos);
  // Esc: the starting word is back and nothing was written.
  toolkit::WREFRESH();
  EXPECT_EQ(row(term->dumpText(), 5).find(" Pvt "), std::string::npos);
  EXPECT_EQ(m.attributes, 0);
  EXPECT_EQ(fileBytes(packet), before);
  EXPECT_FALSE(dialogs::headerFlags().fileChanged);
}

TEST_F(AttributeEditor, PacketKeysAndWhatReachesTheFile) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> script;
    std::uint16_t start;  // the word on disk before
    std::uint16_t result;
    bool written;
  };
  // The keys toggle bits: Alt-P twice returns 0x0100 to itself and nothing is written, while Alt-W
  // (0x0100) and Alt-K (0x0080) turn 0x0001 into 0x0181. Alt-Z clears 0x0400 too, a bit without an
  // entry in the dialog. 'x' and F5 leave the word alone.
  const Case cases[] = {
      {"Alt-P twice and Enter", {altKey('p'), altKey('p'), keys::Enter}, 0x0100, 0x0100, false},
      {"Alt-W and Alt-K, Enter", {altKey('w'), altKey('k'), keys::Enter}, 0x0001, 0x0181, true},
      {"Alt-Z on the reserved bit", {altKey('z'), keys::Enter}, 0x0400, 0x0000, true},
      {"F10 keeps the change", {altKey('u'), keys::F10}, 0x0000, 0x8000, true},
      {"keypad Enter", {altKey('c'), 'x', keys::F5, keys::KeypadEnter}, 0x0000, 0x0002, true},
      {"Esc drops the change", {altKey('h'), keys::Esc}, 0x0000, 0x0000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    // Put the starting word on disk, then read the packet as the dispatcher does.
    auto& probe = openPacket(2);
    // The first reading serves to find the attribute word, 8 bytes past bodyOffset; the assertion
    // on m.attributes below confirms the place after the patch.
    const std::int64_t at = probe.bodyOffset + 8;
    (void)fido::closeSource();
    std::string bytes = fileBytes(packet);
    bytes[static_cast<size_t>(at)] = static_cast<char>(c.start & 0xFF);
    bytes[static_cast<size_t>(at) + 1] = static_cast<char>(c.start >> 8);
    ASSERT_TRUE(toolkit::writeWholeFile(packet, bytes));
    // The packet is read again from scratch, because the first reading holds the old word. probe
    // belongs to the discarded state and is not used after this.
    fido::state() = fido::MessageListState{};
    auto& m = openPacket(2);
    ASSERT_EQ(m.attributes, c.start);

    EXPECT_EQ(run(c.script), 0);
    EXPECT_EQ(m.attributes, c.result);
    EXPECT_EQ(dialogs::headerFlags().fileChanged, c.written);
    EXPECT_TRUE(fido::state().sourceFile.isOpen());  // the packet stays open
    const std::string after = fileBytes(packet);
    if (c.written) {
      // Only the two bytes of this message's attribute word differ.
      const auto diff = differences(bytes, after);
      // Either byte may change alone: 0x0000 to 0x8000 alters just the high one, 0x0001 to 0x0181
      // alters both.
      for (size_t d : diff) EXPECT_TRUE(d == static_cast<size_t>(at) || d == static_cast<size_t>(at) + 1) << d;
      EXPECT_EQ(wordAt(after, at), c.result);
    } else {
      EXPECT_EQ(after, bytes);
    }
    (void)fido::closeSource();
  }
}

TEST_F(AttributeEditor, StoredMessageHeaderWordOnly) {
  auto& m = openStored();
  const std::string before = fileBytes(stored);
  const std::uint16_t start = m.attributes;
  EXPECT_EQ(run({altKey('k'), altKey('s'), keys::Enter}), 0);
  const std::string after = fileBytes(stored);
  const auto diff = differences(before, after);
  // Without this an editor that wrote nothing would pass the loop below, which has nothing to
  // check when diff is empty.
  ASSERT_FALSE(diff.empty());
  for (size_t d : diff) EXPECT_TRUE(d == 186 || d == 187) << d;
  // The starting word comes from the corpus file, so the result is given relative to it: Alt-K
  // flips 0x0080 and Alt-S flips 0x0008, together 0x0088.
  EXPECT_EQ(wordAt(after, 186), start ^ 0x0088);
  EXPECT_FALSE(fido::state().sourceFile.isOpen());  // reopened for the update and closed again
  EXPECT_TRUE(dialogs::headerFlags().fileChanged);
}

TEST_F(AttributeEditor, StoredMessageThatCannotBeOpened) {
  auto& m = openStored();
  fs::remove(stored);
  term->key(altKey('p')).key(keys::Enter).capture().key(keys::Esc);
  EXPECT_EQ(msglist::editAttributes(frame::contextInFront()), 110);
  EXPECT_NE(term->captures()[0].find("Can't open file"), std::string::npos);
  EXPECT_EQ(m.attributes & 1, 1);  // the in-memory word keeps the new value
}

// A failing write shows its message and leaves the file as it was, in both kinds of file.
TEST_F(AttributeEditor, FailedWritesLeaveTheFileUnchanged) {
  struct Case {
    const char* name;
    bool packetFile;
    int failWriteAt, failSyncAt;
  };
  const Case cases[] = {
      {"packet, write fails", true, 1, 0},
      {"packet, sync fails", true, 0, 1},
      {"stored message, write fails", false, 1, 0},
      {"stored message, sync fails", false, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    const std::string path = c.packetFile ? packet : stored;
    auto& m = c.packetFile ? openPacket(1) : openStored();
    const std::string before = fileBytes(path);
    const std::uint16_t start = m.attributes;
    toolkit::fileFaults().failWriteAt = c.failWriteAt;
    toolkit::fileFaults().failSyncAt = c.failSyncAt;
    term->key(altKey('p')).key(keys::Enter).capture().key(keys::Esc);
    EXPECT_EQ(msglist::editAttributes(frame::contextInFront()), 0);
    toolkit::resetFileFaults();
    const std::string shown = term->captures()[0];
    EXPECT_NE(shown.find("Error write to file '"), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.packetFile ? "bundle.pkt'" : "2.msg'"), std::string::npos) << shown;
    EXPECT_EQ(m.attributes, start ^ 1);
    (void)fido::closeSource();
    EXPECT_EQ(fileBytes(path), before);
  }
}

TEST_F(AttributeEditor, ReadOnlyPacketIsNotWritten) {
  auto& m = openPacket(0);
  fido::state().readOnly = true;
  const std::string before = fileBytes(packet);
  const std::uint16_t start = m.attributes;
  term->key(altKey('p')).key(keys::Enter).capture().key(keys::Esc);
  EXPECT_EQ(msglist::editAttributes(frame::contextInFront()), 0);
  EXPECT_NE(term->captures()[0].find("Error write to file '"), std::string::npos);
  EXPECT_EQ(m.attributes, start ^ 1);
  (void)fido::closeSource();
  EXPECT_EQ(fileBytes(packet), before);
}

// A JAM base's message: its 32 bits, in its header, under the base's counter.
class BaseAttributes : public MsgListTest {
 protected:
  std::string base;
  std::vector<std::string> errors;
  toolkit::CollectingReporter collected{errors};
  const toolkit::ReportTo reportTo{collected};
  fido::MessageListState packet;
  void SetUp() override {
    start();
    testsupport::PacketBuilder b;
    b.message(testsupport::PackedMessage().subj("net").attr(0x0001).line("one"));
    b.message(testsupport::PackedMessage().subj("echo").echo("A").line("two"));
    ASSERT_EQ(fido::readPacket(packet, files.write("in.pkt", b.terminator().bytes())), 0);
    for (auto* e : packet.messageList) e->mark = '*';
    base = files.path() + "/b.jhr";
    ASSERT_EQ(fido::jam::writeBaseMessages(packet, base, {}), 0);
    view();
  }
  void TearDown() override {
    (void)fido::closeSource(packet);
    MsgListTest::TearDown();
  }
  // The base as the screen shows it, its first message current.
  void view() {
    fido::MessageListState listed;
    fido::jam::OpenBase open;
    ASSERT_EQ(fido::jam::readBase(listed, base, open, false), 0);
    toolkit::File out = toolkit::File::open(files.path() + "/view.pkt", toolkit::OpenMode::Create);
    ASSERT_TRUE(fido::jam::writeViewPacket(open, listed, out) && out.close());
    auto& st = fido::state();
    (void)fido::closeSource();
    st = fido::MessageListState{};
    ASSERT_EQ(fido::readPacket(files.path() + "/view.pkt"), 0);
    fido::jam::takeBaseFields(st, listed);
    st.heldStore = fido::jamStore();
    st.readOnly = true;
    st.jamBase = open.base.paths.jhr;
    st.jamModCounter = open.base.header.modCounter;
    st.currentMessage = st.messageList.front();
    frame::program().reopenRequested = false;
  }
  std::uint32_t bitsInBase() {
    fido::MessageListState listed;
    fido::jam::OpenBase open;
    EXPECT_EQ(fido::jam::readBase(listed, base, open, false), 0);
    EXPECT_FALSE(open.damaged());
    return listed.messageList.front()->extraAttributes;
  }
  std::uint32_t counter() {
    fido::jam::Base b;
    EXPECT_EQ(fido::jam::openBase(base, b), 0);
    return b.header.modCounter;
  }
};

TEST_F(BaseAttributes, TheBitsGoIntoTheHeaderAndAStaleViewIsReadAgain) {
  namespace jam = fido::jam;
  auto& st = fido::state();
  const std::uint32_t start = bitsInBase();
  EXPECT_EQ(start, jam::kPrivate | jam::kTypeNet);
  term->keys({altKey('l'), altKey('p'), altKey('i'), keys::Enter});
  EXPECT_EQ(msglist::editAttributes(), 0);
  EXPECT_EQ(bitsInBase(), jam::kLocked | jam::kImmediate | jam::kTypeNet);
  EXPECT_EQ(st.currentMessage->attributes, 0);  // the attribute word of those bits
  EXPECT_EQ(st.jamModCounter, counter());       // ours: the next edit goes through
  EXPECT_FALSE(frame::program().reopenRequested);
  // Zap keeps the type; Esc writes nothing.
  term->keys({altKey('z'), keys::Enter});
  EXPECT_EQ(msglist::editAttributes(), 0);
  EXPECT_EQ(bitsInBase(), jam::kTypeNet);
  term->keys({altKey('s'), keys::Esc});
  EXPECT_EQ(msglist::editAttributes(), 0);
  EXPECT_EQ(bitsInBase(), jam::kTypeNet);
  EXPECT_TRUE(errors.empty());

  // Another program wrote to the base since: refused, read again.
  ASSERT_EQ(jam::writeBaseMessages(packet, base, {}), 0);
  const std::uint32_t now = counter();
  term->keys({altKey('s'), keys::Enter});
  (void)msglist::editAttributes();
  EXPECT_EQ(bitsInBase(), jam::kTypeNet);
  EXPECT_EQ(counter(), now);
  EXPECT_TRUE(frame::program().reopenRequested);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("changed by another program"), std::string::npos) << errors[0];
}

// R in a base's list repairs the base after asking (the same fixture: a base shown as the screen
// shows it): Cancel writes nothing; Ok rebuilds the missing index, tells what it mended and has
// the list read again; a sound base has nothing to mend.
TEST_F(BaseAttributes, RInTheListRepairsTheBaseAfterAsking) {
  const std::string index = files.path() + "/b.jdx";
  ASSERT_EQ(std::remove(index.c_str()), 0);
  view();
  term->key('r').key(keys::Esc).key(keys::Esc);
  (void)msglist::runMessageList("");
  EXPECT_FALSE(toolkit::fileExists(index));
  EXPECT_FALSE(frame::program().reopenRequested);

  term->key('r').key(keys::Enter).capture().key(keys::Enter);
  (void)msglist::runMessageList("");
  EXPECT_TRUE(toolkit::fileExists(index));
  EXPECT_TRUE(toolkit::fileExists(base + ".bak"));
  EXPECT_TRUE(frame::program().reopenRequested);
  const std::string told = term->captures().back();
  EXPECT_NE(told.find("Repaired '"), std::string::npos) << told;
  EXPECT_NE(told.find("index file b.jdx made"), std::string::npos) << told;
  {
    fido::MessageListState listed;
    fido::jam::OpenBase open;
    EXPECT_EQ(fido::jam::readBase(listed, base, open, false), 0);
    EXPECT_FALSE(open.damaged());
  }

  view();
  const std::string before = fileBytes(base);
  term->key('r').key(keys::Enter).capture().key(keys::Enter).key(keys::Esc);
  (void)msglist::runMessageList("");
  EXPECT_NE(term->captures().back().find("Nothing to mend in '"), std::string::npos) << term->captures().back();
  EXPECT_EQ(fileBytes(base), before);
  EXPECT_FALSE(frame::program().reopenRequested);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace msglisttest
